// What the C callbacks share with the Host: its inner state and the callback functions
// themselves. Private to hostsim's own files.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hostsim/host.h"
#include "hostsim/large_blocks.h"
#include "hostsim/module.h"

namespace hostsim {

constexpr int kCallbackCount = static_cast<int>(Callback::Count);

struct StringTableObject {
  Host* owner;
  std::string name;
  std::vector<std::string> defaults;  // the text after the first '=' of each entry
  long long serial;                   // as in ReleaseCall
};

struct HandleRecord {
  uint32_t size;
  long long serial;  // as in ReleaseCall
  bool huge;         // mapped with huge pages (hugePageHandles when it was made)
};

// A world the host owns: the record and its pixels, with guard bytes past the last row.
struct OwnedWorld {
  PixelWorld world{};
  unsigned char* block = nullptr;
  size_t pixelBytes = 0;  // rowBytes × height
  bool kept = true;       // its block is kept by the thread that frees it, for reuse
  bool huge = true;       // mapped with huge pages
};

struct Host::Impl {
  explicit Impl(Host* h) : host(h) {}

  Host* host;

  // Calls since construction or ResetCounts, and calls ever (faults count from these).
  std::array<int, kCallbackCount> calls{};
  std::array<long long, kCallbackCount> callsEver{};
  struct Fault {
    Callback callback;
    long long atCall;  // value of callsEver that fires it
    ErrCode code;
  };
  std::vector<Fault> faults;

  long long progressCalls = 0;  // Progress calls since the last StopAtProgress
  long long stopAt = 0;         // 0: no stop armed
  ErrCode stopCode = kErrUserStop;
  std::atomic<bool> stopRequested{false};

  std::map<void**, HandleRecord> handles;  // by slot
  long long handlesMade = 0;
  long long tablesMade = 0;
  uint64_t liveHandleBytes = 0;
  uint64_t peakHandleBytes = 0;

  std::map<void*, size_t> newWorlds;  // data -> bytes, for NewWorld's worlds
  std::map<PixelWorld*, std::unique_ptr<OwnedWorld>> ownedWorlds;  // MakeWorld's

  std::set<StringTableObject*> tables;

  // The blocks the host keeps itself (keepsOwnBlocks), and where its large blocks go back.
  BlockCache ownBlocks;
  BlockCache* Keeper() { return host->keepsOwnBlocks ? &ownBlocks : nullptr; }

  // Counts one call of c; true with *code set when a fault is armed for this call (its
  // code may be 0: the work is skipped all the same).
  bool Hit(Callback c, ErrCode* code);
  const Host* leader = nullptr;  // whose stop requests this host follows too
  bool StopRequested() const {
    return stopRequested.load(std::memory_order_relaxed) ||
           (leader != nullptr && leader->impl->stopRequested.load(std::memory_order_relaxed));
  }
};

// The host an effect reference names (null for a null reference).
inline Host* HostOf(EffectRef ref) { return reinterpret_cast<Host*>(ref); }

// Pixel bytes: 4 for an 8-bit world, 8 for a 16-bit one.
inline int32_t PixelBytesOf(int32_t flags) { return (flags & kWorldDeep) ? 8 : 4; }

// Allocation of a world's pixels with guard bytes after them; nullptr when out of memory.
// *zeroed: the pixels are known to be zeros.
unsigned char* AllocateWorldBlock(size_t pixelBytes, bool* zeroed, bool keep = true, bool huge = true,
                                  BlockCache* cache = nullptr);
void FreeWorldBlock(unsigned char* block, size_t pixelBytes, bool keep = true, bool huge = true,
                    BlockCache* cache = nullptr);
constexpr size_t kWorldGuardBytes = 64;

namespace callbacks {

ErrCode AddParam(EffectRef ref, int32_t index, const ParamDef* def);
ErrCode Progress(EffectRef ref, int32_t done, int32_t total);

ErrCode StringTableCreate(void** slot, int32_t flags);
const char* StringTableGet(void* table, int32_t index, int32_t unused1, int32_t unused2);
ErrCode StringTableDispose(void** slot);

ErrCode Copy(EffectRef ref, PixelWorld* src, PixelWorld* dst, const Rect* srcRect,
             const Rect* dstRect);
ErrCode Fill(EffectRef ref, const Pixel8* color, const Rect* rect, PixelWorld* world);
ErrCode Iterate(InData* in, int32_t progressBase, int32_t progressTotal, PixelWorld* src,
                const Rect* area, void* refcon, PixelFn fn, PixelWorld* dst);
ErrCode NewWorld(EffectRef ref, int32_t width, int32_t height, int32_t flags,
                 PixelWorld* world);
ErrCode DisposeWorld(EffectRef ref, PixelWorld* world);

HostHandle NewHandle(uint32_t size);
void* LockHandle(HostHandle handle);
ErrCode DisposeHandle(HostHandle handle);

double Cos(double radians);
double Sin(double radians);

ErrCode FormatText(char* buffer, const char* format, ...);
ErrCode CopyText(char* buffer, const char* text);

// The registration callback Session::Register hands to the module; hostRef is a
// RegistrationContext.
struct RegistrationContext {
  Host* host;
  std::vector<Registration>* out;  // may be null
};
ErrCode RegisterEffect(void* hostRef, const char* nameKey, const char* matchName,
                       const char* categoryKey, const char* entryPoint, uint32_t kind,
                       int32_t number1, int32_t number2, uint32_t options);

}  // namespace callbacks
}  // namespace hostsim
