/*
 * Turns the query of a render request into a PreviewRequest, or into a RequestError that names the
 * parameter at fault. ParsePreviewRequest first checks the keys as a whole, then resolves the
 * controls one after another on top of the defaults, then reads the remaining parameters. The
 * first failure ends the work and returns false. The caller's request is written only when
 * everything has passed.
 */
#include "preview/request.h"

#include <cctype>
#include <cstring>

#include "effect/controls.h"
#include "effect/downsample_limit.h"
#include "effect/value_text.h"
#include "png/png.h"

namespace shadowfx {
namespace {

// The position in this list is also the index into the module's declarations and into the slots of
// ResolveOne, so all three must keep the same order.
const char* const kControlKeys[kControlCount] = {"color", "angle", "distance", "blur",
                                                 "intensity"};
// A key read further down must also be listed here, or it is refused as unknown before its own
// check runs.
const char* const kOtherKeys[] = {"quality", "downsample", "view", "compression", "save", "page"};
constexpr size_t kMaxPageId = 64;

// Always returns false, so a caller can fail and return in one statement. The message starts with
// the control's name if there is one, else with the parameter: a save of 2 gives "save: '2' must
// be 1".
bool Fail(RequestError* error, const std::string& parameter, const std::string& control,
          const std::string& message) {
  error->parameter = parameter;
  error->control = control;
  error->message = (control.empty() ? parameter : control) + ": " + message;
  return false;
}

// A number control's error carries the range its values may take.
bool FailWithRange(RequestError* error, const std::string& key, const ParamDef& def,
                   const std::string& message) {
  Fail(error, key, ControlName(def), message);
  error->hasRange = true;
  const ControlRange range = RangeOf(def);
  error->min = range.validMin;
  error->max = range.validMax;
  return false;
}

// One control of the request onto *controls, through the same checks as the command line.
bool ResolveOne(int index, const std::string& text, const std::vector<ParamDef>& declared,
                hostsim::Controls* controls, RequestError* error) {
  const std::string name = ControlName(declared[size_t(index)]);
  const std::string key = kControlKeys[index];
  ControlRequest one;
  if (index == kDeclColor) {
    Rgb rgb{};
    if (!ParseRgb(text, &rgb))
      return Fail(error, key, name, "'" + text + "' is not a colour; use RRGGBB");
    one.color.push_back({0, rgb, text});
  } else {
    double value = 0;
    if (!ParseDecimal(text, &value))
      return FailWithRange(error, key, declared[size_t(index)], "'" + text + "' is not a number");
    // The colour's slot is null because the branch above takes that index; every other index must
    // have a target here.
    std::vector<Keyframe<double>>* slots[kControlCount] = {nullptr, &one.angle, &one.distance,
                                                           &one.blur, &one.intensity};
    slots[index]->push_back({0, value, text});
  }
  std::string what, cause;
  // The same controls go in as the starting values and come out as the result, so each call keeps
  // what the earlier ones set.
  if (!ResolveControls(one, declared, *controls, controls, &what, &cause))
    return FailWithRange(error, key, declared[size_t(index)], cause);
  return true;
}

bool IsPageId(const std::string& text) {
  if (text.empty() || text.size() > kMaxPageId) return false;
  // The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

}  // namespace

bool ParsePreviewRequest(const std::multimap<std::string, std::string>& query,
                         const std::vector<ParamDef>& declared, const hostsim::Controls& defaults,
                         int32_t layerWidth, int32_t layerHeight, PreviewRequest* request,
                         RequestError* error) {
  // Once this loop passes, each key is known and occurs once, so the find calls below see the only
  // value there is.
  for (auto it = query.begin(); it != query.end(); ++it) {
    bool known = false;
    for (const char* key : kControlKeys) known = known || it->first == key;
    for (const char* key : kOtherKeys) known = known || it->first == key;
    if (!known) return Fail(error, it->first, "", "unknown parameter");
    if (query.count(it->first) > 1) return Fail(error, it->first, "", "given more than once");
  }

  PreviewRequest r;
  r.settings.controls = defaults;
  for (int i = 0; i < kControlCount; ++i) {
    auto it = query.find(kControlKeys[i]);
    if (it != query.end() && !ResolveOne(i, it->second, declared, &r.settings.controls, error))
      return false;
  }
  if (auto it = query.find("quality"); it != query.end()) {
    if (it->second != "high" && it->second != "draft")
      return Fail(error, "quality", "", "'" + it->second + "' must be high or draft");
    // High is stored as 1 and draft as 0.
    r.settings.quality = it->second == "high" ? 1 : 0;
  }
  if (auto it = query.find("downsample"); it != query.end()) {
    std::string cause;
    if (!ParseDownsample(it->second, layerWidth, layerHeight, &r.settings.downsample, &cause)) {
      Fail(error, "downsample", "", cause);
      error->hasRange = true;
      error->min = 1;
      // The upper bound depends on the layer's size, so it is worked out for this layer rather
      // than fixed.
      error->max = MaxDownsample(layerWidth, layerHeight);
      return false;
    }
  }
  if (auto it = query.find("view"); it != query.end()) {
    if (it->second != "shadow" && it->second != "composite")
      return Fail(error, "view", "", "'" + it->second + "' must be shadow or composite");
    r.settings.composite = it->second == "composite";
  }
  if (auto it = query.find("compression"); it != query.end()) {
    if (!ParseCompression(it->second, &r.compression))
      return Fail(error, "compression", "", "'" + it->second + "' must be fast, default or small");
  }
  if (auto it = query.find("save"); it != query.end()) {
    // A save of 0 is refused, not read as false; leaving the parameter out is how a request asks
    // for no save.
    if (it->second != "1") return Fail(error, "save", "", "'" + it->second + "' must be 1");
    r.save = true;
  }
  if (auto it = query.find("page"); it != query.end()) {
    if (!IsPageId(it->second))
      return Fail(error, "page", "", "must be 1 to " + std::to_string(kMaxPageId) + " letters, digits, - or _");
    r.page = it->second;
  }
  *request = r;
  return true;
}

}  // namespace shadowfx
