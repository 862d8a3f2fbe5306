// Handles: tracked blocks of memory reached through a slot that never moves.
#include <cstdlib>
#include <cstring>

#include "hostsim/host_impl.h"
#include "hostsim/large_blocks.h"

namespace hostsim::callbacks {

HostHandle NewHandle(uint32_t size) {
  Host* host = Host::Current();
  if (host == nullptr) return nullptr;
  Host::Impl& s = *host->impl;
  if (ErrCode fault = 0; s.Hit(Callback::NewHandle, &fault)) return nullptr;
  bool zeroed = false;
  void* memory = AllocateBlock(size, &zeroed, true, host->hugePageHandles, s.Keeper());
  if (memory == nullptr) return nullptr;
  // Not cleared, as a host need not: a module that reads before writing shows.
  if (host->poisonNewMemory) std::memset(memory, Host::kPaddingByte, size);
  auto slot = new void*(memory);
  s.handles.emplace(slot, HandleRecord{size, ++s.handlesMade, host->hugePageHandles});
  s.liveHandleBytes += size;
  if (s.liveHandleBytes > s.peakHandleBytes) s.peakHandleBytes = s.liveHandleBytes;
  return slot;
}

void* LockHandle(HostHandle handle) {
  Host* host = Host::Current();
  if (host == nullptr || handle == nullptr) return nullptr;
  if (host->impl->handles.count(handle) == 0) return nullptr;
  return *handle;
}

ErrCode DisposeHandle(HostHandle handle) {
  Host* host = Host::Current();
  if (host == nullptr || handle == nullptr) return kErrBadParam;
  Host::Impl& s = *host->impl;
  auto it = s.handles.find(handle);
  if (it == s.handles.end()) return kErrBadParam;
  s.liveHandleBytes -= it->second.size;
  host->releaseLog.push_back({Host::Resource::Handle, it->second.serial});
  FreeBlock(*handle, it->second.size, true, it->second.huge, s.Keeper());
  delete handle;
  s.handles.erase(it);
  return 0;
}

}  // namespace hostsim::callbacks
