#include "module/common/global_data.h"
#include "module/common/host_text.h"
#include "module/common/string_table.h"
#include "module/plugin/command_handlers.h"

namespace {
constexpr uint32_t kOutFlags = 0x200200;
constexpr uint32_t kOutFlags2 = 0x8000000;
constexpr uint32_t kVersion = 0x90601;
// Not from the table: the table may be what failed.
constexpr const char* kSetupFailed = "Pixmere Drop Shadow could not be initialized.";
}  // namespace

ErrCode GlobalSetup(InData* in, OutData* out) {
  void* slot = &gStringTableDescriptor;
  ErrCode err = in->StringTableCreate(&slot, kStringTableCreateFlags);
  HostHandle handle = nullptr;
  if (err == kErrNone) {
    handle = in->utils->NewHandle(sizeof(GlobalData));
    if (handle == nullptr) err = kErrOutOfMemory;
  }
  if (err == kErrNone) {
    static_cast<GlobalData*>(*handle)->stringTable = slot;
    out->globalData = handle;
    in->globalData = handle;
    out->flags |= kOutFlags;
    out->flags2 |= kOutFlags2;
    out->version = kVersion;
    return kErrNone;
  }
  // A host that failed may leave our descriptor in the slot; that is not a table to dispose.
  if (slot != nullptr && slot != &gStringTableDescriptor) in->StringTableDispose(&slot);
  out->flags |= kOutFlagShowMessage;
  PutText(in->utils, out->message, kMessageBytes, kSetupFailed);
  return err;
}

ErrCode GlobalSetdown(InData* in, OutData* out) {
  GlobalData* g = GlobalDataOf(in);
  if (g == nullptr) return kErrBadState;
  void* slot = g->stringTable;
  in->StringTableDispose(&slot);
  // The same handle as in InData; written through OutData's copy as the host expects.
  if (out->globalData != nullptr && *out->globalData != nullptr) {
    static_cast<GlobalData*>(*out->globalData)->stringTable = nullptr;
  } else {
    g->stringTable = nullptr;
  }
  in->utils->DisposeHandle(in->globalData);
  out->globalData = nullptr;
  in->globalData = nullptr;
  return kErrNone;
}
