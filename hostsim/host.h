// Our host: implements every record and callback the module uses, with accounting and
// fault injection, so tests, the CLI and the benchmarks can drive a module as a real host
// would.
//
// Callbacks without an effect reference (handles, texts, string tables, trigonometry) act
// on the Host that is current on the calling thread: the most recently constructed or
// Activate()d one. One Host per thread; a Host is not shared between threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "module/host/commands.h"

namespace hostsim {

// The callbacks that can be told to fail.
enum class Callback {
  NewHandle,
  NewWorld,
  Fill,
  Copy,
  Iterate,
  Progress,
  AddParam,
  StringTableCreate,
  RegisterEffect,
  DisposeWorld,
  Count
};

// The code hostsim's Progress (and Iterate) return when a stop was requested.
constexpr ErrCode kErrUserStop = 1000;
// Copy refusing a rectangle outside a world, or a bad world.
constexpr ErrCode kErrBadRect = 1001;
constexpr ErrCode kErrBadParam = 1002;

struct ProgressCall {
  int32_t done;
  int32_t total;
};

struct CopyCall {
  Rect src;
  Rect dst;
};

struct IterateCall {
  int32_t base;
  int32_t total;
};

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Makes this the host of the calling thread.
  void Activate();
  static Host* Current();

  // Records handed to the module: callbacks wired, effect reference = this, quality 1,
  // downsample 1/1, origin 0, no global data.
  InData in{};
  OutData out{};
  // Guard bytes right after out, holding kPaddingByte: a text written past the message
  // buffer runs through flags2 into them.
  unsigned char outGuard[1024];
  bool OutGuardIntact() const;

  // --- Worlds the host owns (layers, outputs). rowBytes 0 means packed; a smaller
  // rowBytes than the pixels need, or a negative size, gives null. Pixels start at zero;
  // row padding and guard bytes after the last row hold kPaddingByte (row padding may be
  // left unmarked once a stop is asked: RequestStop). A large world's memory
  // is kept by the thread that frees it, for the next world of its size (large_blocks.h);
  // kept false gives it back at once. huge false maps it with small pages only. cleared
  // false is for a world whose every pixel is written before it is read (a render's output,
  // a layer filled from an image): a reused block's pixels are then left as they were, or
  // hold kPaddingByte with poisonNewMemory, so that a pixel left unwritten shows.
  PixelWorld* MakeWorld(int32_t width, int32_t height, bool deep = false, int32_t rowBytes = 0,
                        bool kept = true, bool huge = true, bool cleared = true);
  void FreeWorld(PixelWorld* world);  // ignores worlds it did not make
  static constexpr uint8_t kPaddingByte = 0xA5;
  // True when no byte outside the pixels of a MakeWorld world was written.
  bool PaddingIntact(const PixelWorld* world) const;

  // --- Accounting of what the module took through callbacks.
  int LiveHandles() const;
  // Made by NewWorld and not yet disposed. NewWorld's worlds are packed and their pixels
  // are not cleared (they hold kPaddingByte).
  int LiveWorlds() const;
  // Worlds MakeWorld made that FreeWorld has not given back (the host side's own).
  int OwnedWorlds() const;
  // Empties the records of earlier calls (progress, copy, iterate, new-world and release
  // logs), which a long-running front end has no use for and which would only grow.
  void ForgetLogs();
  int LiveStringTables() const;
  // New handles and NewWorld's pixels hold kPaddingByte, so that a module reading memory
  // before writing it shows; a host that measures speed may turn that off.
  bool poisonNewMemory = true;
  // Threads a large Iterate, Fill or Copy may spread its rows over (1: all on the calling
  // thread). Codes, logs, faults and progress reports are the same for any count.
  int serviceThreads = 1;
  // Large handles mapped with huge pages. The module touches only a ring of rows of its
  // blur buffers, and a huge page is resident whole once written: a host running many
  // small renders at once (bands of a frame) keeps them to small pages.
  bool hugePageHandles = true;
  // Large blocks freed (handles, worlds) are kept for the next of their size by the thread
  // that frees them; true keeps them with this host instead, given back when it ends: for
  // a host whose threads are another program's (a plug-in's sessions), on which nothing of
  // ours may stay.
  bool keepsOwnBlocks = false;
  bool NothingLive() const { return LiveHandles() == 0 && LiveWorlds() == 0; }
  // Every handle and string table given back, in order, with the how-manieth of its kind it
  // was when made (1-based, counted from the host's construction).
  enum class Resource { Handle, StringTable };
  struct ReleaseCall {
    Resource what;
    long long serial;
    bool operator==(const ReleaseCall&) const = default;
  };
  std::vector<ReleaseCall> releaseLog;
  uint64_t PeakHandleBytes() const;

  // --- Fault injection. The nth call (1-based, counted from now) of c returns code
  // without doing its work (NewHandle returns null; RegisterEffect as the host's callback
  // result). Each armed fault fires once; several may be armed at once. The logs still
  // record a failed call.
  void FailNth(Callback c, int n, ErrCode code);
  // Disarms every fault and StopAtProgress, and withdraws a RequestStop.
  void ClearFaults();
  int Calls(Callback c) const;  // since construction or ResetCounts()
  void ResetCounts();

  // --- Progress: every call recorded; a stop can be requested at the nth call (1-based)
  // or at once (RequestStop, safe from a signal handler or another thread).
  std::vector<ProgressCall> progressLog;
  // The nth Progress call from now returns code, once (the calls after it return 0 again,
  // as for a fresh render); n < 1 disarms. Also withdraws a pending RequestStop.
  void StopAtProgress(int n, ErrCode code = kErrUserStop);
  // Every later Progress call returns kErrUserStop, and Iterate does after its current
  // row, until StopAtProgress or ClearFaults withdraws the request.
  void RequestStop();
  bool StopRequested() const;
  // This host stops too whenever leader is asked to (null: only for itself): a host
  // rendering part of another's frame. leader must outlive the link.
  void FollowStops(const Host* leader);
  // Called on every Progress and on every row Iterate finishes; optional. Iterate reports
  // done = base + (rows finished) × (total − base) / (rows of its area), in 64-bit
  // arithmetic, so that its last row reports total.
  void (*progressObserver)(void* user, int32_t done, int32_t total) = nullptr;
  void* progressUser = nullptr;

  // Every call of Copy (a null rectangle stands for, and is logged as, its world's whole
  // area) and of Iterate.
  std::vector<CopyCall> copyLog;
  std::vector<IterateCall> iterateLog;
  // NewWorld calls: width, height, flags.
  struct NewWorldCall {
    int32_t width, height, flags;
  };
  std::vector<NewWorldCall> newWorldLog;

  // --- Parameters: copies of every AddParam record, in order.
  std::vector<ParamDef> params;

  // --- String tables: StringTableGet gives translations[index] when present, else the
  // default text after the first '='.
  std::map<int32_t, std::string> translations;
  // The descriptor the last StringTableCreate was handed (for inspection).
  const void* lastDescriptor = nullptr;

  // --- Trigonometry: replaceable to test the module against a host's own last bits.
  double (*cosFn)(double) = nullptr;  // null: std::cos
  double (*sinFn)(double) = nullptr;

  // Resolves the markup a host resolves when it shows a text: "#{cr}" a line break,
  // "#{copy}" ©, "#{rsquo}" ’, "{{*CopyYear*}}" the year.
  static std::string ShowText(const std::string& text, int year);

  // Internal: called by the C callbacks.
  struct Impl;
  Impl* impl;
};

}  // namespace hostsim
