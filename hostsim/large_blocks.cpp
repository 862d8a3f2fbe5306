#include "hostsim/large_blocks.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#endif

namespace hostsim {

#if defined(__linux__)
namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// What a thread keeps: enough for the worlds and buffers of one frame.
constexpr size_t kKeptBlocks = 8;

size_t Mapped(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// Aligned to a huge page, so that the kernel can back it with them.
void* Map(size_t mapped, bool huge) {
  // mmap aligns only to small pages, so one huge page more is mapped and the ends are trimmed.
  // With 4 MB wanted and a start at 3 MB, the span runs from 3 to 9 MB; 4 to 8 MB stays and 1 MB
  // goes back at each end.
  const size_t span = mapped + kHugePage;
  void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) munmap(p, aligned - start);
  if (start + span > aligned + mapped) munmap(reinterpret_cast<void*>(aligned + mapped), start + span - aligned - mapped);
  madvise(reinterpret_cast<void*>(aligned), mapped, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

using Kept = BlockCache::Kept;

// What every cache keeps, together.
std::atomic<size_t> gKeptBytes{0};

// Only for blocks counted in gKeptBytes; one that was never kept is unmapped directly, or the
// total would wrap below zero.
void Unmap(const Kept& k) {
  munmap(k.block, k.mapped);
  gKeptBytes.fetch_sub(k.mapped);
}

// Reached only by those that keep no cache of their own.
thread_local BlockCache tCache;

}  // namespace

BlockCache::~BlockCache() {
  for (const Kept& k : blocks) Unmap(k);
}

void* AllocateBlock(size_t bytes, bool* zeroed, bool keep, bool huge, BlockCache* cache) {
  *zeroed = false;
  if (bytes < kLargeBlockBytes) return std::malloc(bytes != 0 ? bytes : 1);
  const size_t mapped = Mapped(bytes);
  if (!keep) {
    void* block = Map(mapped, huge);
    *zeroed = block != nullptr;
    return block;
  }
  std::vector<Kept>& kept = (cache != nullptr ? *cache : tCache).blocks;
  for (size_t i = kept.size(); i-- > 0;) {
    if (kept[i].mapped == mapped && kept[i].huge == huge) {
      void* block = kept[i].block;
      gKeptBytes.fetch_sub(mapped);
      kept.erase(kept.begin() + std::ptrdiff_t(i));
      return block;
    }
  }
  // Nothing fits: what is kept goes back first, so that memory in use stays what the
  // caller holds.
  for (const Kept& k : kept) Unmap(k);
  kept.clear();
  void* block = Map(mapped, huge);
  *zeroed = block != nullptr;
  return block;
}

void FreeBlock(void* block, size_t bytes, bool keep, bool huge, BlockCache* cache) {
  if (block == nullptr) return;
  if (bytes < kLargeBlockBytes) {
    std::free(block);
    return;
  }
  if (!keep) {
    munmap(block, Mapped(bytes));
    return;
  }
  std::vector<Kept>& kept = (cache != nullptr ? *cache : tCache).blocks;
  if (kept.size() == kKeptBlocks) {
    Unmap(kept.front());
    kept.erase(kept.begin());
  }
  kept.push_back({block, Mapped(bytes), huge});
  gKeptBytes.fetch_add(Mapped(bytes));
}

void ReleaseKeptBlocks() {
  for (const Kept& k : tCache.blocks) Unmap(k);
  tCache.blocks.clear();
}

size_t KeptBlockBytes() { return gKeptBytes.load(); }

#else

BlockCache::~BlockCache() = default;

void* AllocateBlock(size_t bytes, bool* zeroed, bool, bool, BlockCache*) {
  *zeroed = false;
  return std::malloc(bytes != 0 ? bytes : 1);
}

void FreeBlock(void* block, size_t, bool, bool, BlockCache*) { std::free(block); }

void ReleaseKeptBlocks() {}

size_t KeptBlockBytes() { return 0; }

#endif

}  // namespace hostsim
