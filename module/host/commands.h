// Command codes, error codes and the two exported entry points.
#pragma once

#include "module/host/records.h"

enum Command : uint32_t {
  CmdAbout = 0,
  CmdGlobalSetup = 1,
  CmdGlobalSetdown = 3,
  CmdParamsSetup = 4,
  CmdFrameSetup = 10,
  CmdRender = 11,
};

constexpr ErrCode kErrNone = 0;
constexpr ErrCode kErrScratchTooShort = 1;
constexpr ErrCode kErrOutOfMemory = 4;
// The module's own refusals of what it cannot work with (no global data, a 16-bit
// output world); documented for hosts in the README.
constexpr ErrCode kErrBadState = 5;
constexpr ErrCode kErrBadWorld = 6;

#if defined(_WIN32)
#define SHADOWFX_EXPORT __declspec(dllexport)
#else
#define SHADOWFX_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

typedef ErrCode (*FilterMainFn)(int32_t command, InData* in, OutData* out, ParamDef** params,
                                PixelWorld* output, void* extra);
typedef ErrCode (*PluginDataEntryFn)(void* hostRef, RegisterEffectFn registerEffect);

SHADOWFX_EXPORT ErrCode FilterMain(int32_t command, InData* in, OutData* out, ParamDef** params,
                                   PixelWorld* output, void* extra);
SHADOWFX_EXPORT ErrCode PluginDataEntryFunction(void* hostRef, RegisterEffectFn registerEffect);

}  // extern "C"
