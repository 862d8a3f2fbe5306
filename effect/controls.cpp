/*
 * Checks control requests against the module's declared ranges and turns them into the 16.16
 * values its parameter array carries, with helpers that go back to plain units and text. All
 * keyframes are checked before the first frame is filled, so interpolation has no errors to
 * report. The overloads for a frame count, a single frame and plain values all end in the one that
 * takes frame numbers. Declarations are picked by position and without a bounds check, so
 * CheckDeclarations must have passed on the same list first.
 */
#include "effect/controls.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace shadowfx {
namespace {

// In DeclaredControl order, as is kOptionNames; the enum and both tables must change together.
constexpr int32_t kExpectedTypes[kControlCount] = {kParamColor, kParamAngle, kParamSlider,
                                                   kParamSlider, kParamSlider};
const char* const kOptionNames[kControlCount] = {"--color", "--angle", "--distance", "--blur",
                                                 "--intensity"};

// Rounds to the nearest 1/65536, halves away from zero: 2.5 gives 163840. On failure *fixed keeps
// its old value.
bool ToFixed(double value, Fixed* fixed) {
  const double scaled = std::round(value * 65536.0);
  // Written as a negated test so that NaN, which fails both comparisons, is refused too.
  if (!(scaled >= double(INT32_MIN) && scaled <= double(INT32_MAX))) return false;
  *fixed = Fixed(scaled);
  return true;
}

// Every keyframe within the control's range, or the first one that is not.
bool CheckRange(int index, const std::vector<Keyframe<double>>& keys, const ParamDef& def,
                std::string* what, std::string* cause, int* failed) {
  // An angle keeps these full limits, so only a value that 16.16 cannot hold fails for it.
  Fixed low = INT32_MIN, high = INT32_MAX;
  std::string unit;
  if (def.type == kParamSlider) {
    low = def.u.slider.validMin;
    high = def.u.slider.validMax;
  } else if (def.type == kParamAngle) {
    unit = " degrees";
  }
  for (const Keyframe<double>& k : keys) {
    Fixed fixed = 0;
    // The limits are compared after rounding: with a maximum of 300, 300.000001 rounds to 300
    // exactly and passes.
    if (ToFixed(k.value, &fixed) && fixed >= low && fixed <= high) continue;
    *what = kOptionNames[index];
    if (failed != nullptr) *failed = index;
    // A lone keyframe at frame 0 is how a plain value arrives, so its message names no frame.
    const std::string at = keys.size() > 1 || k.frame != 0 ? " (frame " + std::to_string(k.frame) + ")" : "";
    *cause = k.text + at + " is outside the range " + FormatFixed(low) + " to " + FormatFixed(high) + unit;
    return false;
  }
  return true;
}

// Where frame lies between the keyframes around it: the two, and how far from the first.
template <typename T>
void Around(const std::vector<Keyframe<T>>& keys, int64_t frame, const T** a, const T** b,
            double* t) {
  *a = *b = &keys.front().value;
  *t = 0;
  if (frame <= keys.front().frame) return;
  // Finds the first keyframe later than frame: between keyframes at 0 and 10, frame 4 gives t =
  // 0.4. Here frame is at or past keys[i] and before keys[i + 1], so the divisor is above zero
  // even when two keyframes share a frame. This relies on keys being in frame order.
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    if (frame < keys[i + 1].frame) {
      *a = &keys[i].value;
      *b = &keys[i + 1].value;
      *t = double(frame - keys[i].frame) / double(keys[i + 1].frame - keys[i].frame);
      return;
    }
  }
  *a = *b = &keys.back().value;
}

// Without keyframes *value is left alone, which is how the default already stored there survives.
void Interpolate(const std::vector<Keyframe<double>>& keys, int64_t frame, Fixed* value) {
  if (keys.empty()) return;
  const double *a = nullptr, *b = nullptr;
  double t = 0;
  Around(keys, frame, &a, &b, &t);
  // The result of ToFixed can be ignored: both ends passed CheckRange and t stays within 0 to 1.
  ToFixed(t == 0 ? *a : *a + (*b - *a) * t, value);
}

void Interpolate(const std::vector<Keyframe<Rgb>>& keys, int64_t frame, Pixel8* color) {
  if (keys.empty()) return;
  const Rgb *a = nullptr, *b = nullptr;
  double t = 0;
  Around(keys, frame, &a, &b, &t);
  uint8_t c[3];
  // The difference is taken in double so that a falling channel works: 200 to 100 at t = 0.25
  // gives 175. The result stays between the two bytes, so the cast loses nothing.
  for (size_t i = 0; i < 3; ++i)
    c[i] = uint8_t(std::lround(double((*a)[i]) + (double((*b)[i]) - double((*a)[i])) * t));
  color->red = c[0];
  color->green = c[1];
  color->blue = c[2];
}

// A plain value as a user would write it: "301", "2.5".
std::string FormatDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

bool CheckDeclarations(const std::vector<ParamDef>& declared, std::string* cause) {
  if (declared.size() != size_t(kControlCount)) {
    *cause = "declares " + std::to_string(declared.size()) + " controls, not " +
             std::to_string(kControlCount);
    return false;
  }
  for (int i = 0; i < kControlCount; ++i) {
    if (declared[size_t(i)].type != kExpectedTypes[i]) {
      *cause = "control " + std::to_string(i + 1) + " has type " +
               std::to_string(declared[size_t(i)].type) + ", not " +
               std::to_string(kExpectedTypes[i]);
      return false;
    }
  }
  return true;
}

bool ResolveControls(const ControlRequest& request, const std::vector<ParamDef>& declared,
                     const hostsim::Controls& defaults, size_t frames,
                     std::vector<hostsim::Controls>* perFrame, std::string* what,
                     std::string* cause, int* failed) {
  // Frame i of the run reads the keyframes at frame number i.
  std::vector<int64_t> numbers(frames);
  for (size_t i = 0; i < frames; ++i) numbers[i] = int64_t(i);
  return ResolveControls(request, declared, defaults, numbers, perFrame, what, cause, failed);
}

bool ResolveControls(const ControlRequest& request, const std::vector<ParamDef>& declared,
                     const hostsim::Controls& defaults, const std::vector<int64_t>& frames,
                     std::vector<hostsim::Controls>* perFrame, std::string* what,
                     std::string* cause, int* failed) {
  // On failure *perFrame is still untouched, and the first control out of range in this order is
  // the one reported. Colour has no range to check.
  if (!CheckRange(kDeclAngle, request.angle, declared[kDeclAngle], what, cause, failed) ||
      !CheckRange(kDeclDistance, request.distance, declared[kDeclDistance], what, cause, failed) ||
      !CheckRange(kDeclBlur, request.blur, declared[kDeclBlur], what, cause, failed) ||
      !CheckRange(kDeclIntensity, request.intensity, declared[kDeclIntensity], what, cause, failed))
    return false;
  perFrame->assign(frames.size(), defaults);
  for (size_t i = 0; i < frames.size(); ++i) {
    hostsim::Controls& c = (*perFrame)[i];
    Interpolate(request.color, frames[i], &c.color);
    Interpolate(request.angle, frames[i], &c.angle);
    Interpolate(request.distance, frames[i], &c.distance);
    Interpolate(request.blur, frames[i], &c.blur);
    Interpolate(request.intensity, frames[i], &c.intensity);
  }
  return true;
}

bool ResolveControls(const ControlRequest& request, const std::vector<ParamDef>& declared,
                     const hostsim::Controls& defaults, hostsim::Controls* controls,
                     std::string* what, std::string* cause, int* failed) {
  std::vector<hostsim::Controls> one;
  if (!ResolveControls(request, declared, defaults, 1, &one, what, cause, failed)) return false;
  *controls = one.front();
  return true;
}

bool ControlsFromValues(const ControlValues& values, const std::vector<ParamDef>& declared,
                        hostsim::Controls* controls, std::string* cause) {
  ControlRequest request;
  request.color = {{0, values.color, {}}};
  // Same order as keys below, since the two arrays are paired by index.
  const double units[4] = {values.angle, values.distance, values.blur, values.intensity};
  std::vector<Keyframe<double>>* keys[4] = {&request.angle, &request.distance, &request.blur,
                                            &request.intensity};
  for (size_t i = 0; i < 4; ++i) *keys[i] = {{0, units[i], FormatDecimal(units[i])}};
  std::string what;
  // CheckRange is the only source of failure and sets this before returning false, so the index
  // below is valid by then.
  int failed = -1;
  if (!ResolveControls(request, declared, hostsim::Controls{}, controls, &what, cause, &failed)) {
    *cause = ControlName(declared[size_t(failed)]) + " " + *cause;
    return false;
  }
  return true;
}

// Division by 65536 is exact in a double, so passing the result to ControlsFromValues gives back
// the same 16.16 numbers.
ControlValues ValuesFromControls(const hostsim::Controls& c) {
  ControlValues v;
  v.color = {c.color.red, c.color.green, c.color.blue};
  v.angle = ToUnits(c.angle);
  v.distance = ToUnits(c.distance);
  v.blur = ToUnits(c.blur);
  v.intensity = ToUnits(c.intensity);
  return v;
}

// The length is bounded because a name may fill its array with no terminating zero.
std::string ControlName(const ParamDef& def) { return std::string(def.name, strnlen(def.name, sizeof def.name)); }

ControlRange RangeOf(const ParamDef& def) {
  ControlRange r;
  if (def.type == kParamAngle) {
    r.deflt = ToUnits(def.u.angle.deflt);
    // An angle's range is the whole of 16.16, from -32768 to just under 32768.
    r.validMin = r.sliderMin = ToUnits(INT32_MIN);
    r.validMax = r.sliderMax = ToUnits(INT32_MAX);
  } else if (def.type == kParamSlider) {
    const SliderParam& p = def.u.slider;
    r = {ToUnits(p.deflt), ToUnits(p.validMin), ToUnits(p.validMax), ToUnits(p.sliderMin), ToUnits(p.sliderMax)};
  }
  return r;
}

std::string DescribeControl(const ParamDef& def) {
  if (def.type == kParamColor) {
    char text[32];
    std::snprintf(text, sizeof text, "default %02X%02X%02X", def.u.color.deflt.red,
                  def.u.color.deflt.green, def.u.color.deflt.blue);
    return text;
  }
  if (def.type == kParamAngle) return "default " + FormatFixed(def.u.angle.deflt) + " degrees";
  // Whatever is neither colour nor angle is read as a slider, which holds for the types
  // CheckDeclarations accepts.
  const SliderParam& s = def.u.slider;
  return "default " + FormatFixed(s.deflt) + ", " + FormatFixed(s.validMin) + " to " +
         FormatFixed(s.validMax);
}

std::string FormatFixed(Fixed value) {
  char text[48];
  // Adds decimals until the text reads back as value: 6554 is about 0.100006, "0" reads back as 0,
  // and "0.1" gives 6554 again. Five decimals are off by at most 0.000005, less than half a 16.16
  // step, so a match is found before the loop runs out.
  for (int digits = 0; digits <= 6; ++digits) {
    std::snprintf(text, sizeof text, "%.*f", digits, value / 65536.0);
    Fixed back = 0;
    if (ToFixed(std::strtod(text, nullptr), &back) && back == value) break;
  }
  return text;
}

}  // namespace shadowfx
