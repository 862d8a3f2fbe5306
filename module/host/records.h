// The records exchanged with the host on every command. Each holds the fields the module
// touches, in the host's order and nothing between them: that layout, the widths of the
// flags and version words and the sizes of the text fields are our choice.
#pragma once

#include "module/host/callbacks.h"
#include "module/host/types.h"

extern "C" {

// The message buffer's capacity is the host's; 256 is ours. Names hold 31 characters and
// the terminating zero.
constexpr int32_t kMessageBytes = 256;
constexpr int32_t kParamNameBytes = 32;
constexpr int32_t kSliderTextBytes = 32;

struct InData {
  AddParamFn AddParam;
  ProgressFn Progress;
  StringTableCreateFn StringTableCreate;
  StringTableGetFn StringTableGet;
  StringTableDisposeFn StringTableDispose;
  const UtilCallbacks* utils;
  EffectRef effectRef;
  int32_t quality;  // 1 = high
  int32_t originX;
  int32_t originY;
  int32_t downsampleXNum;
  uint32_t downsampleXDen;
  int32_t downsampleYNum;
  uint32_t downsampleYDen;
  HostHandle globalData;  // written by the module at global setup and setdown
};

struct OutData {
  uint32_t version;
  HostHandle globalData;
  int32_t paramCount;
  int32_t width;
  int32_t height;
  int32_t originX;
  int32_t originY;
  uint32_t flags;
  char message[kMessageBytes];
  uint32_t flags2;
};

struct ColorParam {
  Pixel8 value;
  Pixel8 deflt;
};

struct AngleParam {
  Fixed value;
  Fixed deflt;
};

struct SliderParam {
  Fixed value;
  char text1[kSliderTextBytes];
  char text2[kSliderTextBytes];
  Fixed validMin;
  Fixed validMax;
  Fixed sliderMin;
  Fixed sliderMax;
  Fixed deflt;
  int32_t display;
};

// The value area of every kind of parameter starts right after the flags word.
union ParamValue {
  ColorParam color;
  AngleParam angle;
  SliderParam slider;
  PixelWorld layer;  // parameter 0 only
};

struct ParamDef {
  int32_t type;
  char name[kParamNameBytes];
  int32_t flags;
  ParamValue u;
};

}  // extern "C"

constexpr int32_t kParamSlider = 2;
constexpr int32_t kParamAngle = 3;
constexpr int32_t kParamColor = 5;

constexpr uint32_t kOutFlagShowMessage = 0x100;
