// The host's services, as the module calls them.
#pragma once

#include "host/types.h"

extern "C" {

struct InData;
struct ParamDef;

// Appends a copy of *def to the effect's parameters; index is always -1.
typedef ErrCode (*AddParamFn)(EffectRef ref, int32_t index, const ParamDef* def);
// Non-zero asks the module to stop; the module returns that code.
typedef ErrCode (*ProgressFn)(EffectRef ref, int32_t done, int32_t total);
// *slot holds the descriptor's address on entry and the table handle after success.
typedef ErrCode (*StringTableCreateFn)(void** slot, int32_t flags);
// The entry's text for the user's language, without its key; the host owns it.
typedef const char* (*StringTableGetFn)(void* table, int32_t index, int32_t unused1, int32_t unused2);
typedef ErrCode (*StringTableDisposeFn)(void** slot);

// Called by Iterate on every destination pixel; out holds the current pixel.
typedef ErrCode (*PixelFn)(void* refcon, int32_t x, int32_t y, Pixel8* in, Pixel8* out);

struct UtilCallbacks {
  // Rectangles of equal size; an empty or inverted one copies nothing.
  ErrCode (*Copy)(EffectRef ref, PixelWorld* src, PixelWorld* dst, const Rect* srcRect,
                  const Rect* dstRect);
  // With null colour and null rect: zeroes the whole world.
  ErrCode (*Fill)(EffectRef ref, const Pixel8* color, const Rect* rect, PixelWorld* world);
  ErrCode (*Iterate)(InData* in, int32_t progressBase, int32_t progressTotal, PixelWorld* src,
                     const Rect* area, void* refcon, PixelFn fn, PixelWorld* dst);
  // flags bit 0 asks for 16 bits per channel.
  ErrCode (*NewWorld)(EffectRef ref, int32_t width, int32_t height, int32_t flags,
                      PixelWorld* world);
  ErrCode (*DisposeWorld)(EffectRef ref, PixelWorld* world);
  // Null when the host has no memory to give.
  HostHandle (*NewHandle)(uint32_t size);
  void* (*LockHandle)(HostHandle handle);
  void (*DisposeHandle)(HostHandle handle);
  double (*Cos)(double radians);
  double (*Sin)(double radians);
  // Both write at most capacity bytes, the terminating zero included, cutting the text.
  ErrCode (*FormatText)(char* buffer, int32_t capacity, const char* format, ...);
  ErrCode (*CopyText)(char* buffer, int32_t capacity, const char* text);
};

// Registration: one call per effect from PluginDataEntryFunction.
typedef ErrCode (*RegisterEffectFn)(void* hostRef, const char* nameKey, const char* matchName,
                                    const char* categoryKey, const char* entryPoint,
                                    uint32_t kind, int32_t number1, int32_t number2,
                                    uint32_t options);

}  // extern "C"
