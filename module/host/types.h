// Plain value types shared by the host and the module.
//
// Conventions for everything under host/:
// - Integers are signed 32-bit unless a declaration says otherwise.
// - Fixed is 16.16 fixed point: one unit is 65536.
// - Rectangles are left, top, right, bottom with right and bottom exclusive.
// - Every callback that returns ErrCode returns 0 for success; the module passes any
//   other code back unchanged.
// - All records are plain C layouts so that the module and a host built by another
//   compiler agree on them.
#pragma once

#include <cstdint>

extern "C" {

typedef int32_t Fixed;
typedef int32_t ErrCode;

// Points to the pointer to the memory; the host may move the memory, never the slot.
typedef void** HostHandle;

// The host's identity of the effect instance; the module never looks inside.
typedef struct EffectRefOpaque* EffectRef;

struct Rect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

struct Pixel8 {
  uint8_t alpha;
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};

struct Pixel16 {
  uint16_t alpha;
  uint16_t red;
  uint16_t green;
  uint16_t blue;
};

// flags bit 0 set: 16 bits per channel (Pixel16), clear: Pixel8.
struct PixelWorld {
  int32_t flags;
  void* data;
  int32_t rowBytes;
  int32_t width;
  int32_t height;
  Rect extent;
};

}  // extern "C"

constexpr int32_t kWorldDeep = 1;

inline bool WorldIsDeep(const PixelWorld& w) { return (w.flags & kWorldDeep) != 0; }
