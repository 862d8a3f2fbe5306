// Memory for large pixel buffers (worlds, handles, decode buffers). A fresh 36 MB block
// costs some 9,000 page faults; on Linux these blocks are mapped with transparent huge
// pages asked for, and a block freed is kept by its thread for the next request it fits,
// so the frames of a batch find their memory already in place.
#pragma once

#include <cstddef>
#include <vector>

namespace hostsim {

// Below this size blocks come from the heap as usual.
constexpr size_t kLargeBlockBytes = size_t(1) << 20;

// Blocks freed and kept for a next request they fit. Each thread has one; an owner used by
// one thread at a time may keep its own instead, given back when it ends: a host inside
// another program (a plug-in's sessions), whose threads are not ours and may outlive us.
struct BlockCache {
  struct Kept {
    void* block;
    size_t mapped;
    bool huge;
  };
  std::vector<Kept> blocks;  // oldest first
  BlockCache() = default;
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;
  ~BlockCache();
};

// bytes of memory, or null. *zeroed tells whether it is known to hold zeros (a fresh
// mapping); a reused block holds what it held. A request that no kept block fits first
// gives back what is kept, so that a single frame holds no more than it uses. A passing
// block (keep false, in both calls) neither takes nor gives back kept blocks. huge false
// maps small pages only: for a buffer of which little is touched (a huge page is resident
// whole from its first byte written). Kept blocks are the cache's, or the calling thread's.
void* AllocateBlock(size_t bytes, bool* zeroed, bool keep = true, bool huge = true, BlockCache* cache = nullptr);
// Frees a block of AllocateBlock with the size, keep and huge it was asked for; null is
// ignored.
void FreeBlock(void* block, size_t bytes, bool keep = true, bool huge = true, BlockCache* cache = nullptr);
// Gives back the blocks the calling thread keeps, for a caller that knows its next frame
// will not use them (another size, or a wait before it starts).
void ReleaseKeptBlocks();
// What all threads keep at this moment, in bytes mapped.
size_t KeptBlockBytes();

}  // namespace hostsim
