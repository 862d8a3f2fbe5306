// The controls' values as the module declared them, and the user's requests turned into
// the values the parameter array carries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "effect/rgba_image.h"
#include "module/host/records.h"
#include "hostsim/module.h"

namespace shadowfx {

// A control's value from a frame on (by frame number: the input's index, or the number in
// its name); a plain value is one keyframe at frame 0. text is what the user wrote, for
// messages.
template <typename T>
struct Keyframe {
  int64_t frame = 0;
  T value{};
  std::string text;
};

// Controls as the user asked for them, keyframes in frame order; empty ones take the
// module's defaults.
struct ControlRequest {
  std::vector<Keyframe<Rgb>> color;
  std::vector<Keyframe<double>> angle;
  std::vector<Keyframe<double>> distance;
  std::vector<Keyframe<double>> blur;
  std::vector<Keyframe<double>> intensity;
};

// Positions in the host's list of declared parameters (the layer is not declared).
enum DeclaredControl { kDeclColor = 0, kDeclAngle, kDeclDistance, kDeclBlur, kDeclIntensity };
constexpr int kControlCount = 5;

// Fails when the module did not declare the five controls this host knows how to feed.
bool CheckDeclarations(const std::vector<ParamDef>& declared, std::string* cause);

// The controls of each of `frames` frames: the declared defaults where nothing was asked,
// else the keyframes' values, linear in between and held before the first and after the
// last, rounded to the nearest 1/65536. Every keyframe's value must lie in its control's
// valid range (an angle within what 16.16 holds). On failure *what names the option,
// *cause the value and the range, and *failed (when given) is the control's DeclaredControl.
bool ResolveControls(const ControlRequest& request, const std::vector<ParamDef>& declared,
                     const hostsim::Controls& defaults, size_t frames,
                     std::vector<hostsim::Controls>* perFrame, std::string* what,
                     std::string* cause, int* failed = nullptr);

// The same for frames of the given numbers, in their order: a run over part of a sequence
// gives each frame the values it has in the whole.
bool ResolveControls(const ControlRequest& request, const std::vector<ParamDef>& declared,
                     const hostsim::Controls& defaults, const std::vector<int64_t>& frames,
                     std::vector<hostsim::Controls>* perFrame, std::string* what,
                     std::string* cause, int* failed = nullptr);

// The same for one frame (a plain value per control, or keyframes read at frame 0).
bool ResolveControls(const ControlRequest& request, const std::vector<ParamDef>& declared,
                     const hostsim::Controls& defaults, hostsim::Controls* controls,
                     std::string* what, std::string* cause, int* failed = nullptr);

// One frame's controls as plain values in their units (degrees, pixels, percent), as a
// dialog or a video host holds them.
struct ControlValues {
  Rgb color{0, 0, 0};
  double angle = 0, distance = 0, blur = 0, intensity = 0;
};

// The values as the parameter array carries them, rounded to the nearest 1/65536. False with
// *cause naming the control as the module declared it and its range ("Distance 301 is
// outside the range 0 to 300").
bool ControlsFromValues(const ControlValues& values, const std::vector<ParamDef>& declared,
                        hostsim::Controls* controls, std::string* cause);
ControlValues ValuesFromControls(const hostsim::Controls& controls);

// The control's name as declared.
std::string ControlName(const ParamDef& def);

// A declared number control in its units: an angle may take any value 16.16 holds, a
// slider its valid range, shown over its slider range.
struct ControlRange {
  double deflt = 0;
  double validMin = 0, validMax = 0;
  double sliderMin = 0, sliderMax = 0;
};
ControlRange RangeOf(const ParamDef& def);

// A 16.16 value in its control's units.
inline double ToUnits(Fixed value) { return value / 65536.0; }

// "default 5, 0 to 300" and the like, as declared.
std::string DescribeControl(const ParamDef& def);

// The shortest decimal that reads back as the same 16.16 value.
std::string FormatFixed(Fixed value);

}  // namespace shadowfx
