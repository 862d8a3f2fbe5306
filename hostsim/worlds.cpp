// Worlds: those the host owns (layers, outputs) and those the module borrows with
// NewWorld.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hostsim/host_impl.h"
#include "hostsim/large_blocks.h"
#include "hostsim/row_bands.h"

namespace hostsim {
namespace {

// Beyond this a world is refused rather than attempted.
constexpr uint64_t kMaxWorldBytes = uint64_t(1) << 34;

}  // namespace

unsigned char* AllocateWorldBlock(size_t pixelBytes, bool* zeroed, bool keep, bool huge, BlockCache* cache) {
  auto* block = static_cast<unsigned char*>(AllocateBlock(pixelBytes + kWorldGuardBytes, zeroed, keep, huge, cache));
  if (block != nullptr) std::memset(block + pixelBytes, Host::kPaddingByte, kWorldGuardBytes);
  return block;
}

void FreeWorldBlock(unsigned char* block, size_t pixelBytes, bool keep, bool huge, BlockCache* cache) {
  FreeBlock(block, pixelBytes + kWorldGuardBytes, keep, huge, cache);
}

PixelWorld* Host::MakeWorld(int32_t width, int32_t height, bool deep, int32_t rowBytes, bool kept, bool huge,
                            bool cleared) {
  if (width < 0 || height < 0 || rowBytes < 0) return nullptr;
  const int32_t flags = deep ? kWorldDeep : 0;
  const int64_t packed = int64_t(width) * PixelBytesOf(flags);
  if (packed > INT32_MAX) return nullptr;
  if (rowBytes == 0) rowBytes = static_cast<int32_t>(packed);
  if (rowBytes < packed) return nullptr;
  const uint64_t bytes = uint64_t(rowBytes) * uint64_t(height);
  if (bytes > kMaxWorldBytes) return nullptr;

  auto owned = std::make_unique<OwnedWorld>();
  owned->pixelBytes = static_cast<size_t>(bytes);
  bool zeroed = false;
  owned->kept = kept;
  owned->huge = huge;
  owned->block = AllocateWorldBlock(owned->pixelBytes, &zeroed, kept, huge, impl->Keeper());
  if (owned->block == nullptr) return nullptr;
  // Untouched pages of a fresh block are zeros already and cost nothing until written; a
  // reused one is cleared on the host's threads, as its services are.
  if (!zeroed && (cleared || poisonNewMemory)) {
    unsigned char* block = owned->block;
    const size_t rowLen = size_t(rowBytes);
    const int fill = cleared ? 0 : kPaddingByte;
    ForRowBands(height, int64_t(owned->pixelBytes), serviceThreads, [&](int64_t b, int64_t e) {
      std::memset(block + size_t(b) * rowLen, fill, size_t(e - b) * rowLen);
    });
  }
  if (rowBytes > packed) {
    // These bytes touch every page of a fresh block, which the system then clears: on the
    // host's threads, and left off once a stop is asked, as nothing is to be rendered then.
    unsigned char* block = owned->block;
    const size_t rowLen = size_t(rowBytes), padding = size_t(rowBytes - packed);
    ForRowBands(height, int64_t(owned->pixelBytes), serviceThreads, [&](int64_t b, int64_t e) {
      if (StopRequested()) return;
      for (int64_t y = b; y < e; ++y) std::memset(block + size_t(y) * rowLen + size_t(packed), kPaddingByte, padding);
    });
  }

  PixelWorld& w = owned->world;
  w.flags = flags;
  w.data = owned->block;
  w.rowBytes = rowBytes;
  w.width = width;
  w.height = height;
  w.extent = {0, 0, width, height};
  PixelWorld* result = &w;
  impl->ownedWorlds.emplace(result, std::move(owned));
  return result;
}

void Host::FreeWorld(PixelWorld* world) {
  auto it = impl->ownedWorlds.find(world);
  if (it == impl->ownedWorlds.end()) return;
  FreeWorldBlock(it->second->block, it->second->pixelBytes, it->second->kept, it->second->huge, impl->Keeper());
  impl->ownedWorlds.erase(it);
}

bool Host::PaddingIntact(const PixelWorld* world) const {
  auto it = impl->ownedWorlds.find(const_cast<PixelWorld*>(world));
  if (it == impl->ownedWorlds.end()) return false;
  const OwnedWorld& o = *it->second;
  const PixelWorld& w = o.world;
  const size_t packed = size_t(w.width) * size_t(PixelBytesOf(w.flags));
  auto untouched = [](const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (p[i] != kPaddingByte) return false;
    return true;
  };
  for (int32_t y = 0; y < w.height; ++y) {
    const unsigned char* row = o.block + size_t(y) * size_t(w.rowBytes);
    if (!untouched(row + packed, size_t(w.rowBytes) - packed)) return false;
  }
  return untouched(o.block + o.pixelBytes, kWorldGuardBytes);
}

namespace callbacks {

ErrCode NewWorld(EffectRef ref, int32_t width, int32_t height, int32_t flags,
                 PixelWorld* world) {
  Host* host = HostOf(ref);
  if (host == nullptr) return kErrBadParam;
  host->newWorldLog.push_back({width, height, flags});
  if (ErrCode fault = 0; host->impl->Hit(Callback::NewWorld, &fault)) return fault;
  if (world == nullptr || width < 0 || height < 0) return kErrBadParam;
  const int32_t depth = flags & kWorldDeep;
  const int64_t rowBytes = int64_t(width) * PixelBytesOf(depth);
  if (rowBytes > INT32_MAX) return kErrBadParam;
  const uint64_t bytes = uint64_t(rowBytes) * uint64_t(height);
  if (bytes > kMaxWorldBytes) return kErrOutOfMemory;
  bool zeroed = false;
  unsigned char* block = AllocateWorldBlock(static_cast<size_t>(bytes), &zeroed, true, true, host->impl->Keeper());
  if (block == nullptr) return kErrOutOfMemory;
  // Not cleared, as a host need not: a module that reads before writing shows.
  if (host->poisonNewMemory) std::memset(block, Host::kPaddingByte, static_cast<size_t>(bytes));
  host->impl->newWorlds.emplace(block, static_cast<size_t>(bytes));
  world->flags = depth;
  world->data = block;
  world->rowBytes = static_cast<int32_t>(rowBytes);
  world->width = width;
  world->height = height;
  world->extent = {0, 0, width, height};
  return 0;
}

ErrCode DisposeWorld(EffectRef ref, PixelWorld* world) {
  Host* host = HostOf(ref);
  if (host == nullptr) return kErrBadParam;
  if (ErrCode fault = 0; host->impl->Hit(Callback::DisposeWorld, &fault)) return fault;
  if (world == nullptr) return kErrBadParam;
  auto it = host->impl->newWorlds.find(world->data);
  if (it == host->impl->newWorlds.end()) return kErrBadParam;
  FreeWorldBlock(static_cast<unsigned char*>(it->first), it->second, true, true, host->impl->Keeper());
  host->impl->newWorlds.erase(it);
  world->data = nullptr;
  return 0;
}

}  // namespace callbacks
}  // namespace hostsim
