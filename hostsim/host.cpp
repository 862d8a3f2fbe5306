// The Host's life: wiring the records, accounting, fault injection and stop requests.
#include "hostsim/host.h"

#include <cstdlib>
#include <cstring>

#include "hostsim/host_impl.h"
#include "hostsim/large_blocks.h"

namespace hostsim {
namespace {

thread_local Host* tCurrent = nullptr;

const UtilCallbacks kUtilCallbacks = {
    callbacks::Copy,       callbacks::Fill,       callbacks::Iterate,
    callbacks::NewWorld,   callbacks::DisposeWorld, callbacks::NewHandle,
    callbacks::LockHandle, callbacks::DisposeHandle, callbacks::Cos,
    callbacks::Sin,        callbacks::FormatText, callbacks::CopyText,
};

}  // namespace

bool Host::Impl::Hit(Callback c, ErrCode* code) {
  const int i = static_cast<int>(c);
  ++calls[i];
  const long long now = ++callsEver[i];
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (it->callback == c && it->atCall == now) {
      *code = it->code;
      faults.erase(it);
      return true;
    }
  }
  return false;
}

Host::Host() : impl(new Impl(this)) {
  in.AddParam = callbacks::AddParam;
  in.Progress = callbacks::Progress;
  in.StringTableCreate = callbacks::StringTableCreate;
  in.StringTableGet = callbacks::StringTableGet;
  in.StringTableDispose = callbacks::StringTableDispose;
  in.utils = &kUtilCallbacks;
  in.effectRef = reinterpret_cast<EffectRef>(this);
  in.quality = 1;
  in.originX = 0;
  in.originY = 0;
  in.downsampleXNum = 1;
  in.downsampleXDen = 1;
  in.downsampleYNum = 1;
  in.downsampleYDen = 1;
  in.globalData = nullptr;
  std::memset(&out, 0, sizeof out);
  std::memset(outGuard, kPaddingByte, sizeof outGuard);
  Activate();
}

Host::~Host() {
  // What the module leaked stays counted until here, so tests can see it.
  for (auto& [slot, record] : impl->handles) {
    FreeBlock(*slot, record.size, true, record.huge, impl->Keeper());
    delete slot;
  }
  for (auto& [data, bytes] : impl->newWorlds)
    FreeWorldBlock(static_cast<unsigned char*>(data), bytes, true, true, impl->Keeper());
  for (auto& [world, owned] : impl->ownedWorlds)
    FreeWorldBlock(owned->block, owned->pixelBytes, owned->kept, owned->huge, impl->Keeper());
  for (StringTableObject* t : impl->tables) delete t;
  delete impl;
  if (tCurrent == this) tCurrent = nullptr;
}

void Host::Activate() { tCurrent = this; }
Host* Host::Current() { return tCurrent; }

bool Host::OutGuardIntact() const {
  for (unsigned char b : outGuard)
    if (b != kPaddingByte) return false;
  return true;
}

int Host::LiveHandles() const { return static_cast<int>(impl->handles.size()); }
int Host::LiveWorlds() const { return static_cast<int>(impl->newWorlds.size()); }
void Host::ForgetLogs() {
  progressLog.clear();
  copyLog.clear();
  iterateLog.clear();
  newWorldLog.clear();
  releaseLog.clear();
}

int Host::OwnedWorlds() const { return static_cast<int>(impl->ownedWorlds.size()); }
int Host::LiveStringTables() const { return static_cast<int>(impl->tables.size()); }
uint64_t Host::PeakHandleBytes() const { return impl->peakHandleBytes; }

void Host::FailNth(Callback c, int n, ErrCode code) {
  if (n < 1 || c == Callback::Count) return;
  impl->faults.push_back({c, impl->callsEver[static_cast<int>(c)] + n, code});
}

void Host::ClearFaults() {
  impl->faults.clear();
  impl->stopAt = 0;
  impl->stopRequested.store(false);
}

int Host::Calls(Callback c) const {
  if (c == Callback::Count) return 0;
  return impl->calls[static_cast<int>(c)];
}

void Host::ResetCounts() { impl->calls.fill(0); }

void Host::StopAtProgress(int n, ErrCode code) {
  impl->progressCalls = 0;
  impl->stopAt = n < 1 ? 0 : n;
  impl->stopCode = code;
  impl->stopRequested.store(false);
}

void Host::RequestStop() { impl->stopRequested.store(true, std::memory_order_relaxed); }
bool Host::StopRequested() const { return impl->StopRequested(); }
void Host::FollowStops(const Host* leader) { impl->leader = leader; }

}  // namespace hostsim
