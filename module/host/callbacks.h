// The host's services, as the module calls them: every argument list as the host declares
// it. Where the host leaves a type or a value open, the choice is ours and said so here.
#pragma once

#include "module/host/types.h"

extern "C" {

struct InData;
struct ParamDef;

// Appends a copy of *def to the effect's parameters; index is always -1 (append).
typedef ErrCode (*AddParamFn)(EffectRef ref, int32_t index, const ParamDef* def);
// Non-zero asks the module to stop; the module returns that code.
typedef ErrCode (*ProgressFn)(EffectRef ref, int32_t done, int32_t total);
// *slot holds the descriptor's address on entry and the table handle after success; flags
// is always 0x1020 (a table of keyed texts with defaults).
typedef ErrCode (*StringTableCreateFn)(void** slot, int32_t flags);
// The entry's text for the user's language, without its key; the host owns it. The last
// two arguments are always 0; their meaning is the host's.
typedef const char* (*StringTableGetFn)(void* table, int32_t index, int32_t unused1, int32_t unused2);
typedef ErrCode (*StringTableDisposeFn)(void** slot);

// Called by Iterate on every destination pixel; out holds the current pixel.
typedef ErrCode (*PixelFn)(void* refcon, int32_t x, int32_t y, Pixel8* in, Pixel8* out);

// Pointer-sized words in this order; the table may hold more after these, which the module
// does not reach.
struct UtilCallbacks {
  // Rectangles of equal size; an empty or inverted one copies nothing.
  ErrCode (*Copy)(EffectRef ref, PixelWorld* src, PixelWorld* dst, const Rect* srcRect,
                  const Rect* dstRect);
  // The module passes null for the second and third arguments and so has the whole world
  // zeroed; reading them as a colour and a rectangle is our choice.
  ErrCode (*Fill)(EffectRef ref, const Pixel8* color, const Rect* rect, PixelWorld* world);
  // The module passes null for the source and the area (every pixel of dst, in place);
  // their types are our choice.
  ErrCode (*Iterate)(InData* in, int32_t progressBase, int32_t progressTotal, PixelWorld* src,
                     const Rect* area, void* refcon, PixelFn fn, PixelWorld* dst);
  // The fourth argument is 0 for an 8-bit world; reading its bit 0 as a request for 16 bits
  // per channel is our choice, used for the scratch line of a 16-bit world.
  ErrCode (*NewWorld)(EffectRef ref, int32_t width, int32_t height, int32_t flags,
                      PixelWorld* world);
  ErrCode (*DisposeWorld)(EffectRef ref, PixelWorld* world);
  // Null when the host has no memory to give; the size's type is our choice.
  HostHandle (*NewHandle)(uint32_t size);
  void* (*LockHandle)(HostHandle handle);
  // Its code is ours to ignore: the module gives the memory back and goes on.
  ErrCode (*DisposeHandle)(HostHandle handle);
  double (*Cos)(double radians);
  double (*Sin)(double radians);
  // printf-style and a plain copy, both as a host declares them: no capacity. The host
  // writes all of it, so the module hands over only what fits its buffer.
  ErrCode (*FormatText)(char* buffer, const char* format, ...);
  ErrCode (*CopyText)(char* buffer, const char* text);
};

// Registration: one call per effect from PluginDataEntryFunction. The kind code and the
// options as unsigned, the two numbers as signed, are our choice.
typedef ErrCode (*RegisterEffectFn)(void* hostRef, const char* nameKey, const char* matchName,
                                    const char* categoryKey, const char* entryPoint,
                                    uint32_t kind, int32_t number1, int32_t number2,
                                    uint32_t options);

}  // extern "C"
