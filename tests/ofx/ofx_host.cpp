#include "tests/ofx/ofx_host.h"

#include "tests/ofx/ofx_reference.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace testofx {
namespace {

namespace fs = std::filesystem;
using Type = PropertySet::Type;

Host* gHost = nullptr;
// The render running on this thread, whose images the clips hand out.
thread_local Instance::RenderState* tRender = nullptr;

PropertySet* P(OfxPropertySetHandle h) { return reinterpret_cast<PropertySet*>(h); }
OfxPropertySetHandle H(PropertySet* p) { return reinterpret_cast<OfxPropertySetHandle>(p); }
Effect* E(OfxImageEffectHandle h) { return reinterpret_cast<Effect*>(h); }

void CopyProps(const PropertySet& from, PropertySet* to) { to->props = from.props; }

// What a use of a property breaks of the reference's rule for it; empty when nothing.
std::string Breach(const std::string& name, Type type, size_t index, const std::string* value) {
  using reference::Kind;
  const reference::PropertyRule* rule = reference::PropertyNamed(name);
  if (rule == nullptr) return "no such property";
  const Kind kind = type == Type::Pointer ? Kind::Pointer
                    : type == Type::String ? Kind::String
                    : type == Type::Double ? Kind::Double
                                           : Kind::Int;
  if (rule->kind == Kind::Number ? kind != Kind::Int && kind != Kind::Double : kind != rule->kind)
    return "not of its type";
  if (rule->dimension != 0 && index >= size_t(rule->dimension))
    return "index " + std::to_string(index) + " past its dimension " + std::to_string(rule->dimension);
  if (value != nullptr && !reference::Allows(*rule, *value)) return "'" + *value + "' is none of its values";
  return "";
}

// The plug-in's use of a property: a fault, and the status a strict host answers, when it
// breaks the reference's rule.
OfxStatus Check(const char* use, const char* name, Type type, int index, const std::string* value = nullptr) {
  const std::string breach = Breach(name, type, size_t(std::max(index, 0)), value);
  if (breach.empty()) return ofx::kOfxStatOK;
  if (gHost != nullptr) gHost->Fault(std::string("plug-in ") + use + " " + name + ": " + breach);
  return breach == "no such property" ? ofx::kOfxStatErrUnknown
         : breach.rfind("index", 0) == 0 ? ofx::kOfxStatErrBadIndex
                                         : ofx::kOfxStatErrValue;
}

// The host's own setting of a property, held to the same rules.
template <typename T>
void CheckHostSet(const std::string& name, Type type, const std::vector<T>& values) {
  if (gHost == nullptr) return;
  const reference::PropertyRule* rule = reference::PropertyNamed(name);
  std::string breach = Breach(name, type, values.empty() ? 0 : values.size() - 1, nullptr);
  if (breach.empty() && rule->dimension != 0 && values.size() != size_t(rule->dimension))
    breach = std::to_string(values.size()) + " values, not " + std::to_string(rule->dimension);
  if constexpr (std::is_same_v<T, std::string>)
    for (const std::string& v : values)
      if (breach.empty() && !reference::Allows(*rule, v)) breach = "'" + v + "' is none of its values";
  if (!breach.empty()) gHost->Fault("host set " + name + ": " + breach);
}

// --- The property suite.
template <typename T>
OfxStatus SetValue(OfxPropertySetHandle h, const char* name, int index, Type type, T value,
                   std::vector<T> PropertySet::Property::*field) {
  if (h == nullptr || name == nullptr || index < 0) return ofx::kOfxStatErrBadHandle;
  const std::string* text = nullptr;
  if constexpr (std::is_same_v<T, std::string>) text = &value;
  if (OfxStatus s = Check("set", name, type, index, text)) return s;
  PropertySet* set = P(h);
  std::lock_guard<std::mutex> hold(set->lock);
  auto it = set->props.find(name);
  if (it == set->props.end()) it = set->props.emplace(name, PropertySet::Property{type, {}, {}, {}, {}}).first;
  if (it->second.type != type) return ofx::kOfxStatErrValue;
  std::vector<T>& v = it->second.*field;
  if (v.size() <= size_t(index)) v.resize(size_t(index) + 1);
  v[size_t(index)] = value;
  return ofx::kOfxStatOK;
}

template <typename T>
OfxStatus GetValue(OfxPropertySetHandle h, const char* name, int index, Type type, T* value,
                   const std::vector<T> PropertySet::Property::*field) {
  if (h == nullptr || name == nullptr || value == nullptr) return ofx::kOfxStatErrBadHandle;
  if (OfxStatus s = Check("got", name, type, index)) return s;
  PropertySet* set = P(h);
  std::lock_guard<std::mutex> hold(set->lock);
  auto it = set->props.find(name);
  if (it == set->props.end()) return ofx::kOfxStatErrUnknown;
  if (it->second.type != type) return ofx::kOfxStatErrValue;
  const std::vector<T>& v = it->second.*field;
  if (index < 0 || size_t(index) >= v.size()) return ofx::kOfxStatErrBadIndex;
  *value = v[size_t(index)];
  return ofx::kOfxStatOK;
}

OfxStatus PropSetPointer(OfxPropertySetHandle h, const char* n, int i, void* v) {
  return SetValue<void*>(h, n, i, Type::Pointer, v, &PropertySet::Property::pointers);
}
OfxStatus PropSetString(OfxPropertySetHandle h, const char* n, int i, const char* v) {
  return SetValue<std::string>(h, n, i, Type::String, v != nullptr ? v : "", &PropertySet::Property::strings);
}
OfxStatus PropSetDouble(OfxPropertySetHandle h, const char* n, int i, double v) {
  return SetValue<double>(h, n, i, Type::Double, v, &PropertySet::Property::doubles);
}
OfxStatus PropSetInt(OfxPropertySetHandle h, const char* n, int i, int v) {
  return SetValue<int>(h, n, i, Type::Int, v, &PropertySet::Property::ints);
}
OfxStatus PropSetPointerN(OfxPropertySetHandle h, const char* n, int count, void* const* v) {
  for (int i = 0; i < count; ++i)
    if (OfxStatus s = PropSetPointer(h, n, i, v[i])) return s;
  return ofx::kOfxStatOK;
}
OfxStatus PropSetStringN(OfxPropertySetHandle h, const char* n, int count, const char* const* v) {
  for (int i = 0; i < count; ++i)
    if (OfxStatus s = PropSetString(h, n, i, v[i])) return s;
  return ofx::kOfxStatOK;
}
OfxStatus PropSetDoubleN(OfxPropertySetHandle h, const char* n, int count, const double* v) {
  for (int i = 0; i < count; ++i)
    if (OfxStatus s = PropSetDouble(h, n, i, v[i])) return s;
  return ofx::kOfxStatOK;
}
OfxStatus PropSetIntN(OfxPropertySetHandle h, const char* n, int count, const int* v) {
  for (int i = 0; i < count; ++i)
    if (OfxStatus s = PropSetInt(h, n, i, v[i])) return s;
  return ofx::kOfxStatOK;
}
OfxStatus PropGetPointer(OfxPropertySetHandle h, const char* n, int i, void** v) {
  return GetValue<void*>(h, n, i, Type::Pointer, v, &PropertySet::Property::pointers);
}
OfxStatus PropGetString(OfxPropertySetHandle h, const char* n, int i, char** v) {
  if (h == nullptr || n == nullptr || v == nullptr) return ofx::kOfxStatErrBadHandle;
  if (OfxStatus s = Check("got", n, Type::String, i)) return s;
  PropertySet* set = P(h);
  std::lock_guard<std::mutex> hold(set->lock);
  auto it = set->props.find(n);
  if (it == set->props.end()) return ofx::kOfxStatErrUnknown;
  if (it->second.type != Type::String) return ofx::kOfxStatErrValue;
  if (i < 0 || size_t(i) >= it->second.strings.size()) return ofx::kOfxStatErrBadIndex;
  *v = it->second.strings[size_t(i)].data();
  return ofx::kOfxStatOK;
}
OfxStatus PropGetDouble(OfxPropertySetHandle h, const char* n, int i, double* v) {
  return GetValue<double>(h, n, i, Type::Double, v, &PropertySet::Property::doubles);
}
OfxStatus PropGetInt(OfxPropertySetHandle h, const char* n, int i, int* v) {
  return GetValue<int>(h, n, i, Type::Int, v, &PropertySet::Property::ints);
}
OfxStatus PropGetPointerN(OfxPropertySetHandle h, const char* n, int count, void** v) {
  for (int i = 0; i < count; ++i)
    if (OfxStatus s = PropGetPointer(h, n, i, &v[i])) return s;
  return ofx::kOfxStatOK;
}
OfxStatus PropGetStringN(OfxPropertySetHandle h, const char* n, int count, char** v) {
  for (int i = 0; i < count; ++i)
    if (OfxStatus s = PropGetString(h, n, i, &v[i])) return s;
  return ofx::kOfxStatOK;
}
OfxStatus PropGetDoubleN(OfxPropertySetHandle h, const char* n, int count, double* v) {
  for (int i = 0; i < count; ++i)
    if (OfxStatus s = PropGetDouble(h, n, i, &v[i])) return s;
  return ofx::kOfxStatOK;
}
OfxStatus PropGetIntN(OfxPropertySetHandle h, const char* n, int count, int* v) {
  for (int i = 0; i < count; ++i)
    if (OfxStatus s = PropGetInt(h, n, i, &v[i])) return s;
  return ofx::kOfxStatOK;
}
OfxStatus PropReset(OfxPropertySetHandle h, const char* n) {
  if (h == nullptr || n == nullptr) return ofx::kOfxStatErrBadHandle;
  if (reference::PropertyNamed(n) == nullptr) return Check("reset", n, Type::Int, 0);
  std::lock_guard<std::mutex> hold(P(h)->lock);
  return P(h)->props.erase(n) != 0 ? ofx::kOfxStatOK : ofx::kOfxStatErrUnknown;
}
OfxStatus PropGetDimension(OfxPropertySetHandle h, const char* n, int* count) {
  if (h == nullptr || n == nullptr || count == nullptr) return ofx::kOfxStatErrBadHandle;
  if (reference::PropertyNamed(n) == nullptr) return Check("asked the dimension of", n, Type::Int, 0);
  PropertySet* set = P(h);
  std::lock_guard<std::mutex> hold(set->lock);
  auto it = set->props.find(n);
  if (it == set->props.end()) return ofx::kOfxStatErrUnknown;
  const PropertySet::Property& p = it->second;
  *count = int(p.type == Type::Pointer ? p.pointers.size()
               : p.type == Type::String ? p.strings.size()
               : p.type == Type::Double ? p.doubles.size()
                                        : p.ints.size());
  return ofx::kOfxStatOK;
}

const OfxPropertySuiteV1 kPropertySuite = {
    PropSetPointer,  PropSetString,  PropSetDouble,  PropSetInt,     PropSetPointerN,  PropSetStringN,
    PropSetDoubleN,  PropSetIntN,    PropGetPointer, PropGetString,  PropGetDouble,    PropGetInt,
    PropGetPointerN, PropGetStringN, PropGetDoubleN, PropGetIntN,    PropReset,        PropGetDimension};

// --- The image effect suite.
OfxStatus GetPropertySet(OfxImageEffectHandle e, OfxPropertySetHandle* props) {
  if (e == nullptr || props == nullptr) return ofx::kOfxStatErrBadHandle;
  *props = H(&E(e)->props);
  return ofx::kOfxStatOK;
}
OfxStatus GetParamSet(OfxImageEffectHandle e, OfxParamSetHandle* set) {
  if (e == nullptr || set == nullptr) return ofx::kOfxStatErrBadHandle;
  *set = reinterpret_cast<OfxParamSetHandle>(e);
  return ofx::kOfxStatOK;
}
OfxStatus ClipDefine(OfxImageEffectHandle e, const char* name, OfxPropertySetHandle* props) {
  if (e == nullptr || name == nullptr) return ofx::kOfxStatErrBadHandle;
  Effect* effect = E(e);
  if (effect->instance != nullptr) return ofx::kOfxStatErrBadHandle;
  if (effect->clips.count(name) != 0) return ofx::kOfxStatErrExists;
  auto clip = std::make_unique<Clip>();
  clip->name = name;
  clip->owner = effect;
  clip->props.SetString(ofx::kOfxPropName, {name});
  if (props != nullptr) *props = H(&clip->props);
  effect->clips[name] = std::move(clip);
  effect->clipOrder.push_back(name);
  return ofx::kOfxStatOK;
}
OfxStatus ClipGetHandle(OfxImageEffectHandle e, const char* name, OfxImageClipHandle* clip, OfxPropertySetHandle* props) {
  if (e == nullptr || name == nullptr || clip == nullptr) return ofx::kOfxStatErrBadHandle;
  auto it = E(e)->clips.find(name);
  if (it == E(e)->clips.end()) return ofx::kOfxStatErrUnknown;
  *clip = reinterpret_cast<OfxImageClipHandle>(it->second.get());
  if (props != nullptr) *props = H(&it->second->props);
  return ofx::kOfxStatOK;
}
Clip* C(OfxImageClipHandle c) { return reinterpret_cast<Clip*>(c); }
OfxStatus ClipGetPropertySet(OfxImageClipHandle c, OfxPropertySetHandle* props) {
  if (c == nullptr || props == nullptr) return ofx::kOfxStatErrBadHandle;
  *props = H(&C(c)->props);
  return ofx::kOfxStatOK;
}
OfxStatus ClipGetImage(OfxImageClipHandle c, OfxTime time, const OfxRectD*, OfxPropertySetHandle* image) {
  if (c == nullptr || image == nullptr) return ofx::kOfxStatErrBadHandle;
  Clip* clip = C(c);
  Instance* instance = clip->owner->instance;
  if (instance == nullptr) return ofx::kOfxStatErrBadHandle;
  Host& host = *clip->owner->host;
  if (tRender == nullptr) return ofx::kOfxStatFailed;
  if (clip->name == ofx::kOfxImageEffectOutputClipName) {
    if (host.outputFetch != ofx::kOfxStatOK) return host.outputFetch;
    if (!tRender->output) return ofx::kOfxStatFailed;
    *image = H(&tRender->output->props);
    ++host.liveImages;
    return ofx::kOfxStatOK;
  }
  if (!instance->sourceConnected) return ofx::kOfxStatFailed;
  if (host.sourceFetch != ofx::kOfxStatOK) return host.sourceFetch;
  (void)time;
  std::shared_ptr<Image> made = instance->MakeSource(*tRender);
  if (!made) return ofx::kOfxStatFailed;
  *image = H(&made->props);
  std::lock_guard<std::mutex> hold(host.imageLock);
  auto& entry = host.images[&made->props];
  entry.first = std::move(made);
  ++entry.second;
  ++host.liveImages;
  return ofx::kOfxStatOK;
}
OfxStatus ClipReleaseImage(OfxPropertySetHandle image) {
  if (image == nullptr || gHost == nullptr) return ofx::kOfxStatErrBadHandle;
  Host& host = *gHost;
  std::lock_guard<std::mutex> hold(host.imageLock);
  auto it = host.images.find(P(image));
  if (it != host.images.end() && --it->second.second == 0) host.images.erase(it);
  --host.liveImages;
  return ofx::kOfxStatOK;
}
OfxStatus ClipGetRegionOfDefinition(OfxImageClipHandle c, OfxTime, OfxRectD* bounds) {
  if (c == nullptr || bounds == nullptr) return ofx::kOfxStatErrBadHandle;
  Instance* instance = C(c)->owner->instance;
  if (instance == nullptr) return ofx::kOfxStatErrBadHandle;
  *bounds = C(c)->name == ofx::kOfxImageEffectSimpleSourceClipName ? instance->sourceRod : OfxRectD{0, 0, 0, 0};
  return ofx::kOfxStatOK;
}
int Abort(OfxImageEffectHandle e) {
  if (e == nullptr) return 0;
  Host& host = *E(e)->host;
  ++host.abortCalls;
  return host.abortWhen && host.abortWhen() ? 1 : 0;
}
OfxStatus ImageMemoryAlloc(OfxImageEffectHandle, size_t n, OfxImageMemoryHandle* m) {
  if (m == nullptr) return ofx::kOfxStatErrBadHandle;
  *m = reinterpret_cast<OfxImageMemoryHandle>(std::malloc(std::max<size_t>(n, 1)));
  return *m != nullptr ? ofx::kOfxStatOK : ofx::kOfxStatErrMemory;
}
OfxStatus ImageMemoryFree(OfxImageMemoryHandle m) {
  std::free(m);
  return ofx::kOfxStatOK;
}
OfxStatus ImageMemoryLock(OfxImageMemoryHandle m, void** p) {
  if (m == nullptr || p == nullptr) return ofx::kOfxStatErrBadHandle;
  *p = m;
  return ofx::kOfxStatOK;
}
OfxStatus ImageMemoryUnlock(OfxImageMemoryHandle) { return ofx::kOfxStatOK; }

const OfxImageEffectSuiteV1 kImageEffectSuite = {
    GetPropertySet, GetParamSet,  ClipDefine,       ClipGetHandle,    ClipGetPropertySet, ClipGetImage, ClipReleaseImage,
    ClipGetRegionOfDefinition, Abort, ImageMemoryAlloc, ImageMemoryFree, ImageMemoryLock, ImageMemoryUnlock};

// --- The parameter suite.
ParamDesc* Pm(OfxParamHandle p) { return reinterpret_cast<ParamDesc*>(p); }
OfxStatus ParamDefine(OfxParamSetHandle set, const char* type, const char* name, OfxPropertySetHandle* props) {
  if (set == nullptr || type == nullptr || name == nullptr) return ofx::kOfxStatErrBadHandle;
  Effect* effect = reinterpret_cast<Effect*>(set);
  if (effect->params.count(name) != 0) return ofx::kOfxStatErrExists;
  const std::string t = type;
  if (!reference::IsParamType(t)) {
    if (gHost != nullptr) gHost->Fault("plug-in defined a parameter of type " + t);
    return ofx::kOfxStatErrUnknown;
  }
  if (t != ofx::kOfxParamTypeDouble && t != ofx::kOfxParamTypeBoolean && t != ofx::kOfxParamTypeRGB &&
      t != "OfxParamTypeInteger" && t != "OfxParamTypeChoice" && t != "OfxParamTypeRGBA")
    return ofx::kOfxStatErrUnknown;
  auto p = std::make_unique<ParamDesc>();
  p->type = t;
  p->name = name;
  p->owner = effect;
  p->props.SetString(ofx::kOfxPropName, {name});
  p->props.SetString(ofx::kOfxParamPropType, {t});
  if (props != nullptr) *props = H(&p->props);
  effect->params[name] = std::move(p);
  effect->paramOrder.push_back(name);
  return ofx::kOfxStatOK;
}
OfxStatus ParamGetHandle(OfxParamSetHandle set, const char* name, OfxParamHandle* param, OfxPropertySetHandle* props) {
  if (set == nullptr || name == nullptr || param == nullptr) return ofx::kOfxStatErrBadHandle;
  Effect* effect = reinterpret_cast<Effect*>(set);
  auto it = effect->params.find(name);
  if (it == effect->params.end()) return ofx::kOfxStatErrUnknown;
  *param = reinterpret_cast<OfxParamHandle>(it->second.get());
  if (props != nullptr) *props = H(&it->second->props);
  return ofx::kOfxStatOK;
}
OfxStatus ParamSetGetPropertySet(OfxParamSetHandle set, OfxPropertySetHandle* props) {
  if (set == nullptr || props == nullptr) return ofx::kOfxStatErrBadHandle;
  *props = H(&reinterpret_cast<Effect*>(set)->paramSetProps);
  return ofx::kOfxStatOK;
}
OfxStatus ParamGetPropertySet(OfxParamHandle p, OfxPropertySetHandle* props) {
  if (p == nullptr || props == nullptr) return ofx::kOfxStatErrBadHandle;
  *props = H(&Pm(p)->props);
  return ofx::kOfxStatOK;
}
// The parameter's value at time: its keys, or its default.
std::vector<double> ValueAt(const ParamDesc& p, double time) {
  Instance* instance = p.owner->instance;
  if (instance != nullptr) {
    std::lock_guard<std::mutex> hold(instance->lock);
    auto it = instance->values.find(p.name);
    if (it != instance->values.end() && !it->second.empty()) {
      const Keys& keys = it->second;
      if (time <= keys.front().first) return keys.front().second;
      for (size_t i = 0; i + 1 < keys.size(); ++i) {
        if (time < keys[i + 1].first) {
          const double t = (time - keys[i].first) / (keys[i + 1].first - keys[i].first);
          std::vector<double> v(keys[i].second.size());
          for (size_t c = 0; c < v.size(); ++c) v[c] = keys[i].second[c] + (keys[i + 1].second[c] - keys[i].second[c]) * t;
          return v;
        }
      }
      return keys.back().second;
    }
  }
  if (p.type == ofx::kOfxParamTypeBoolean) return {double(p.props.Int(ofx::kOfxParamPropDefault, 0, 0))};
  std::vector<double> d = p.props.Doubles(ofx::kOfxParamPropDefault);
  return d.empty() ? std::vector<double>{0} : d;
}
OfxStatus GetAt(OfxParamHandle p, double time, va_list args) {
  if (p == nullptr) return ofx::kOfxStatErrBadHandle;
  const ParamDesc& param = *Pm(p);
  const std::vector<double> v = ValueAt(param, time);
  if (param.type == ofx::kOfxParamTypeBoolean || param.type == "OfxParamTypeInteger" ||
      param.type == "OfxParamTypeChoice") {
    *va_arg(args, int*) = int(v[0]);
  } else {
    const size_t n = param.type == ofx::kOfxParamTypeRGB ? 3 : param.type == "OfxParamTypeRGBA" ? 4 : 1;
    for (size_t i = 0; i < n; ++i) *va_arg(args, double*) = i < v.size() ? v[i] : 0;
  }
  return ofx::kOfxStatOK;
}
OfxStatus ParamGetValue(OfxParamHandle p, ...) {
  va_list args;
  va_start(args, p);
  const OfxStatus s = GetAt(p, 0, args);
  va_end(args);
  return s;
}
OfxStatus ParamGetValueAtTime(OfxParamHandle p, OfxTime time, ...) {
  va_list args;
  va_start(args, time);
  const OfxStatus s = GetAt(p, time, args);
  va_end(args);
  return s;
}
OfxStatus ParamUnsupported(OfxParamHandle, OfxTime, ...) { return ofx::kOfxStatErrUnsupported; }
OfxStatus ParamIntegral(OfxParamHandle, OfxTime, OfxTime, ...) { return ofx::kOfxStatErrUnsupported; }
OfxStatus ParamSetValue(OfxParamHandle, ...) { return ofx::kOfxStatErrUnsupported; }
OfxStatus ParamGetNumKeys(OfxParamHandle, unsigned int* n) {
  if (n != nullptr) *n = 0;
  return ofx::kOfxStatOK;
}
OfxStatus ParamGetKeyTime(OfxParamHandle, unsigned int, OfxTime*) { return ofx::kOfxStatErrBadIndex; }
OfxStatus ParamGetKeyIndex(OfxParamHandle, OfxTime, int, int*) { return ofx::kOfxStatFailed; }
OfxStatus ParamDeleteKey(OfxParamHandle, OfxTime) { return ofx::kOfxStatErrUnsupported; }
OfxStatus ParamDeleteAllKeys(OfxParamHandle) { return ofx::kOfxStatErrUnsupported; }
OfxStatus ParamCopy(OfxParamHandle, OfxParamHandle, OfxTime, const void*) { return ofx::kOfxStatErrUnsupported; }
OfxStatus ParamEditBegin(OfxParamSetHandle, const char*) { return ofx::kOfxStatOK; }
OfxStatus ParamEditEnd(OfxParamSetHandle) { return ofx::kOfxStatOK; }

const OfxParameterSuiteV1 kParameterSuite = {
    ParamDefine,     ParamGetHandle,   ParamSetGetPropertySet, ParamGetPropertySet, ParamGetValue,
    ParamGetValueAtTime, ParamUnsupported, ParamIntegral,      ParamSetValue,       ParamUnsupported,
    ParamGetNumKeys, ParamGetKeyTime,  ParamGetKeyIndex,       ParamDeleteKey,      ParamDeleteAllKeys,
    ParamCopy,       ParamEditBegin,   ParamEditEnd};

// --- The multithread suite.
thread_local bool tSpawned = false;
thread_local unsigned tIndex = 0;

OfxStatus MultiThread(OfxThreadFunctionV1 func, unsigned n, void* arg) {
  if (func == nullptr || gHost == nullptr) return ofx::kOfxStatFailed;
  if (tSpawned) return ofx::kOfxStatErrExists;
  Host& host = *gHost;
  if (n == 0) return ofx::kOfxStatOK;
  if (host.threading == Host::Threading::Unsupported) return ofx::kOfxStatErrUnsupported;
  if (host.threading != Host::Threading::Spawn) {
    tSpawned = true;
    for (unsigned i = 0; i < n; ++i) {
      tIndex = i;
      func(i, n, arg);
      if (host.threading == Host::Threading::FailAfterFirst) break;
    }
    tSpawned = false;
    return host.threading == Host::Threading::InTurn ? ofx::kOfxStatOK : ofx::kOfxStatFailed;
  }
  const unsigned running = std::max(1u, std::min(n, host.cpus));
  std::atomic<unsigned> next{0};
  auto body = [&]() {
    tSpawned = true;
    const int now = ++host.threadsAtOnce;
    for (int seen = host.mostThreadsAtOnce.load(); now > seen && !host.mostThreadsAtOnce.compare_exchange_weak(seen, now);) {
    }
    for (unsigned i = next++; i < n; i = next++) {
      tIndex = i;
      func(i, n, arg);
    }
    --host.threadsAtOnce;
    tSpawned = false;
  };
#if defined(_WIN32) && !defined(_GLIBCXX_HAS_GTHREADS)
  struct Start {
    decltype(body)* fn;
  };
  std::vector<HANDLE> threads;
  Start start{&body};
  for (unsigned i = 1; i < running; ++i)
    threads.push_back(CreateThread(
        nullptr, 0, [](void* s) -> DWORD { (*static_cast<Start*>(s)->fn)(); return 0; }, &start, 0, nullptr));
  body();
  for (HANDLE t : threads) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  }
#else
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < running; ++i) threads.emplace_back(body);
  body();
  for (std::thread& t : threads) t.join();
#endif
  return ofx::kOfxStatOK;
}
OfxStatus MultiThreadNumCPUs(unsigned* n) {
  if (n == nullptr || gHost == nullptr) return ofx::kOfxStatErrBadHandle;
  *n = gHost->cpus;
  return ofx::kOfxStatOK;
}
OfxStatus MultiThreadIndex(unsigned* i) {
  if (i == nullptr) return ofx::kOfxStatErrBadHandle;
  *i = tSpawned ? tIndex : 0;
  return ofx::kOfxStatOK;
}
int MultiThreadIsSpawnedThread() { return tSpawned ? 1 : 0; }
struct TestMutex {
  std::recursive_mutex m;
};
OfxStatus MutexCreate(OfxMutexHandle* m, int) {
  if (m == nullptr) return ofx::kOfxStatErrBadHandle;
  *m = reinterpret_cast<OfxMutexHandle>(new TestMutex);
  return ofx::kOfxStatOK;
}
OfxStatus MutexDestroy(const OfxMutexHandle m) {
  delete reinterpret_cast<TestMutex*>(m);
  return ofx::kOfxStatOK;
}
OfxStatus MutexLock(const OfxMutexHandle m) {
  reinterpret_cast<TestMutex*>(m)->m.lock();
  return ofx::kOfxStatOK;
}
OfxStatus MutexUnLock(const OfxMutexHandle m) {
  reinterpret_cast<TestMutex*>(m)->m.unlock();
  return ofx::kOfxStatOK;
}
OfxStatus MutexTryLock(const OfxMutexHandle m) {
  return reinterpret_cast<TestMutex*>(m)->m.try_lock() ? ofx::kOfxStatOK : ofx::kOfxStatFailed;
}
const OfxMultiThreadSuiteV1 kMultiThreadSuite = {MultiThread, MultiThreadNumCPUs, MultiThreadIndex,
                                                 MultiThreadIsSpawnedThread, MutexCreate, MutexDestroy,
                                                 MutexLock, MutexUnLock, MutexTryLock};

// --- The message and memory suites.
std::string MessageText(const char* type, const char* format, va_list args) {
  if (type == nullptr || !reference::IsMessageType(type)) gHost->Fault(std::string("message of type ") + (type ? type : "null"));
  char text[4096];
  std::vsnprintf(text, sizeof text, format, args);
  return text;
}
OfxStatus PostedMessage(void*, const char* type, const char*, const char* format, ...) {
  if (gHost == nullptr || format == nullptr) return ofx::kOfxStatErrBadHandle;
  va_list args;
  va_start(args, format);
  const std::string text = MessageText(type, format, args);
  va_end(args);
  std::lock_guard<std::mutex> hold(gHost->messageLock);
  gHost->messages.push_back({type != nullptr ? type : "", text});
  return ofx::kOfxStatOK;
}
OfxStatus SetPersistentMessage(void* handle, const char* type, const char*, const char* format, ...) {
  if (gHost == nullptr || handle == nullptr || format == nullptr) return ofx::kOfxStatErrBadHandle;
  va_list args;
  va_start(args, format);
  const std::string text = MessageText(type, format, args);
  va_end(args);
  std::lock_guard<std::mutex> hold(gHost->messageLock);
  gHost->persistentMessages[handle] = {type != nullptr ? type : "", text};
  return ofx::kOfxStatOK;
}
OfxStatus ClearPersistentMessage(void* handle) {
  if (gHost == nullptr || handle == nullptr) return ofx::kOfxStatErrBadHandle;
  std::lock_guard<std::mutex> hold(gHost->messageLock);
  gHost->persistentMessages.erase(handle);
  return ofx::kOfxStatOK;
}
const OfxMessageSuiteV1 kMessageSuite = {PostedMessage};
const OfxMessageSuiteV2 kMessageSuiteV2 = {PostedMessage, SetPersistentMessage, ClearPersistentMessage};

OfxStatus MemoryAlloc(void*, size_t n, void** p) {
  if (p == nullptr) return ofx::kOfxStatErrBadHandle;
  *p = std::malloc(std::max<size_t>(n, 1));
  return *p != nullptr ? ofx::kOfxStatOK : ofx::kOfxStatErrMemory;
}
OfxStatus MemoryFree(void* p) {
  std::free(p);
  return ofx::kOfxStatOK;
}
const OfxMemorySuiteV1 kMemorySuite = {MemoryAlloc, MemoryFree};

const void* FetchSuiteOf(OfxPropertySetHandle, const char* name, int version) {
  return gHost != nullptr && name != nullptr ? gHost->FetchSuite(name, version) : nullptr;
}

// A channel in the depth's storage: straight floats to the stored value.
void Store(Depth depth, uint8_t* p, int c, double v) {
  switch (depth) {
    case Depth::Byte: p[c] = uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); break;
    case Depth::Short: {
      const uint16_t s = uint16_t(std::lround(std::clamp(v, 0.0, 1.0) * 65535));
      std::memcpy(p + 2 * c, &s, 2);
      break;
    }
    case Depth::Float: {
      const float f = float(v);
      std::memcpy(p + 4 * c, &f, 4);
      break;
    }
  }
}

int Components(const std::string& c) {
  return c == ofx::kOfxImageComponentRGBA ? 4 : c == ofx::kOfxImageComponentRGB ? 3 : 1;
}

const char* DepthName(Depth d) {
  return d == Depth::Byte ? ofx::kOfxBitDepthByte : d == Depth::Short ? ofx::kOfxBitDepthShort : ofx::kOfxBitDepthFloat;
}

// An image of the format over bounds, every byte the poison.
std::unique_ptr<Image> MakeImage(const OfxRectI& bounds, const ImageFormat& format) {
  auto image = std::make_unique<Image>();
  image->bounds = bounds;
  image->format = format;
  const int w = std::max(0, bounds.x2 - bounds.x1), h = std::max(0, bounds.y2 - bounds.y1);
  const size_t row = size_t(w) * image->PixelBytes() + size_t(format.rowPadding);
  image->bytes.assign(std::max<size_t>(row * size_t(h), 1), kPoison);
  if (format.negativeRowBytes) {
    image->rowBytes = -ptrdiff_t(row);
    image->data = image->bytes.data() + row * size_t(std::max(h - 1, 0));
  } else {
    image->rowBytes = ptrdiff_t(row);
    image->data = image->bytes.data();
  }
  PropertySet& p = image->props;
  p.SetPointer(ofx::kOfxImagePropData, image->data);
  p.SetInt(ofx::kOfxImagePropBounds, {bounds.x1, bounds.y1, bounds.x2, bounds.y2});
  p.SetInt(ofx::kOfxImagePropRegionOfDefinition, {bounds.x1, bounds.y1, bounds.x2, bounds.y2});
  p.SetInt(ofx::kOfxImagePropRowBytes, {int(image->rowBytes)});
  p.SetString(ofx::kOfxImageEffectPropPixelDepth, {DepthName(format.depth)});
  p.SetString(ofx::kOfxImageEffectPropComponents, {format.components});
  p.SetString(ofx::kOfxImageEffectPropPreMultiplication, {format.premultiplication});
  p.SetDouble(ofx::kOfxImagePropPixelAspectRatio, {1.0});
  p.SetString(ofx::kOfxImagePropField, {ofx::kOfxImageFieldNone});
  p.SetString(ofx::kOfxImagePropUniqueIdentifier, {"image"});
  return image;
}

}  // namespace

// --- PropertySet.
void PropertySet::SetString(const std::string& name, std::vector<std::string> v) {
  CheckHostSet(name, Type::String, v);
  props[name] = Property{Type::String, {}, std::move(v), {}, {}};
}
void PropertySet::SetDouble(const std::string& name, std::vector<double> v) {
  CheckHostSet(name, Type::Double, v);
  props[name] = Property{Type::Double, {}, {}, std::move(v), {}};
}
void PropertySet::SetInt(const std::string& name, std::vector<int> v) {
  CheckHostSet(name, Type::Int, v);
  props[name] = Property{Type::Int, {}, {}, {}, std::move(v)};
}
void PropertySet::SetPointer(const std::string& name, void* v) {
  CheckHostSet(name, Type::Pointer, std::vector<void*>{v});
  props[name] = Property{Type::Pointer, {v}, {}, {}, {}};
}
std::string PropertySet::String(const std::string& name, size_t i) const {
  auto it = props.find(name);
  return it != props.end() && it->second.type == Type::String && i < it->second.strings.size() ? it->second.strings[i]
                                                                                               : "";
}
std::vector<std::string> PropertySet::Strings(const std::string& name) const {
  auto it = props.find(name);
  return it != props.end() && it->second.type == Type::String ? it->second.strings : std::vector<std::string>{};
}
double PropertySet::Double(const std::string& name, size_t i, double fallback) const {
  auto it = props.find(name);
  return it != props.end() && it->second.type == Type::Double && i < it->second.doubles.size() ? it->second.doubles[i]
                                                                                               : fallback;
}
std::vector<double> PropertySet::Doubles(const std::string& name) const {
  auto it = props.find(name);
  return it != props.end() && it->second.type == Type::Double ? it->second.doubles : std::vector<double>{};
}
int PropertySet::Int(const std::string& name, size_t i, int fallback) const {
  auto it = props.find(name);
  return it != props.end() && it->second.type == Type::Int && i < it->second.ints.size() ? it->second.ints[i] : fallback;
}

size_t Image::PixelBytes() const {
  return size_t(Components(format.components)) * (format.depth == Depth::Byte ? 1 : format.depth == Depth::Short ? 2 : 4);
}

double Image::Channel(int x, int y, int c) const {
  const uint8_t* p = At(x, y);
  switch (format.depth) {
    case Depth::Byte: return p[c] / 255.0;
    case Depth::Short: {
      uint16_t v;
      std::memcpy(&v, p + 2 * c, 2);
      return v / 65535.0;
    }
    case Depth::Float: {
      float v;
      std::memcpy(&v, p + 4 * c, 4);
      return v;
    }
  }
  return 0;
}

OfxRectI PixelsOf(const OfxRectD& r, OfxPointD scale, double par) {
  return {int(std::floor(r.x1 * scale.x / par + 1e-6)), int(std::floor(r.y1 * scale.y + 1e-6)),
          int(std::ceil(r.x2 * scale.x / par - 1e-6)), int(std::ceil(r.y2 * scale.y - 1e-6))};
}

// --- Host.
Host::Host() {
  gHost = this;
  hostProps.SetString(ofx::kOfxPropName, {"org.shadowfx.testhost"});
  hostProps.SetString(ofx::kOfxPropLabel, {"shadowfx test host"});
  hostProps.SetInt(ofx::kOfxPropAPIVersion, {1, 4});
  hostProps.SetInt("OfxImageEffectHostPropIsBackground", {0});
  hostProps.SetInt(ofx::kOfxImageEffectPropSupportsMultiResolution, {1});
  hostProps.SetInt(ofx::kOfxImageEffectPropSupportsTiles, {1});
  hostProps.SetInt(ofx::kOfxImageEffectPropTemporalClipAccess, {0});
  hostProps.SetInt(ofx::kOfxImageEffectPropSupportsMultipleClipDepths, {0});
  hostProps.SetInt(ofx::kOfxImageEffectPropSupportsMultipleClipPARs, {0});
  hostProps.SetInt(ofx::kOfxImageEffectPropRenderQualityDraft, {1});
  hostProps.SetString(ofx::kOfxImageEffectPropSupportedComponents,
                      {ofx::kOfxImageComponentRGBA, ofx::kOfxImageComponentRGB, ofx::kOfxImageComponentAlpha});
  hostProps.SetString(ofx::kOfxImageEffectPropSupportedContexts,
                      {ofx::kOfxImageEffectContextFilter, ofx::kOfxImageEffectContextGeneral});
  hostProps.SetString(ofx::kOfxImageEffectPropSupportedPixelDepths,
                      {ofx::kOfxBitDepthByte, ofx::kOfxBitDepthShort, ofx::kOfxBitDepthFloat});
  record.host = H(&hostProps);
  record.fetchSuite = FetchSuiteOf;
}

Host::~Host() {
  for (Plugin* p : plugins) delete p;
#if defined(_WIN32)
  for (void* l : libraries) FreeLibrary(HMODULE(l));
#else
  for (void* l : libraries) dlclose(l);
#endif
  if (gHost == this) gHost = nullptr;
}

void Host::Fault(const std::string& what) {
  std::lock_guard<std::mutex> hold(faultLock);
  faults.push_back(what);
}

const void* Host::FetchSuite(const char* name, int version) {
  if (!reference::IsSuite(name)) Fault(std::string("suite ") + name);
  if (std::find(withheldSuites.begin(), withheldSuites.end(), name) != withheldSuites.end()) return nullptr;
  const std::string n = name;
  if (n == ofx::kOfxMessageSuite && version == 2 && messageSuiteVersion >= 2) return &kMessageSuiteV2;
  if (version != 1) return nullptr;
  if (n == ofx::kOfxPropertySuite) return &kPropertySuite;
  if (n == ofx::kOfxImageEffectSuite) return &kImageEffectSuite;
  if (n == ofx::kOfxParameterSuite) return &kParameterSuite;
  if (n == ofx::kOfxMultiThreadSuite) return &kMultiThreadSuite;
  if (n == ofx::kOfxMessageSuite) return &kMessageSuite;
  if (n == ofx::kOfxMemorySuite) return &kMemorySuite;
  return nullptr;
}

bool Host::LoadBundles(const std::string& searchPath, std::string* error) {
#if defined(_WIN32)
  const char separator = ';';
  const char* arch = "Win64";
#else
  const char separator = ':';
  const char* arch = "Linux-x86-64";
#endif
  size_t start = 0;
  while (start <= searchPath.size()) {
    size_t end = searchPath.find(separator, start);
    if (end == std::string::npos) end = searchPath.size();
    const fs::path folder = searchPath.substr(start, end - start);
    start = end + 1;
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) continue;
    std::vector<fs::path> bundles;
    for (fs::recursive_directory_iterator it(folder, ec), done; !ec && it != done; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (it->is_directory(ec) && name.size() > 11 && name.substr(name.size() - 11) == ".ofx.bundle") {
        bundles.push_back(it->path());
        it.disable_recursion_pending();
      }
    }
    std::sort(bundles.begin(), bundles.end());
    for (const fs::path& bundle : bundles) {
      bundlesFound.push_back(bundle.string());
      const std::string stem = bundle.filename().string().substr(0, bundle.filename().string().size() - 11);
      const fs::path binary = bundle / "Contents" / arch / (stem + ".ofx");
      if (!fs::is_regular_file(binary, ec)) continue;
#if defined(_WIN32)
      HMODULE lib = LoadLibraryA(binary.string().c_str());
      if (lib == nullptr) {
        *error = binary.string() + ": cannot be loaded";
        return false;
      }
      auto count = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(lib, "OfxGetNumberOfPlugins")));
      auto get = reinterpret_cast<OfxPlugin* (*)(int)>(reinterpret_cast<void*>(GetProcAddress(lib, "OfxGetPlugin")));
#else
      void* lib = dlopen(binary.string().c_str(), RTLD_NOW | RTLD_LOCAL);
      if (lib == nullptr) {
        *error = dlerror();
        return false;
      }
      auto count = reinterpret_cast<int (*)()>(dlsym(lib, "OfxGetNumberOfPlugins"));
      auto get = reinterpret_cast<OfxPlugin* (*)(int)>(dlsym(lib, "OfxGetPlugin"));
#endif
      libraries.push_back(reinterpret_cast<void*>(lib));
      if (count == nullptr || get == nullptr) {
        *error = binary.string() + ": no OfxGetNumberOfPlugins or OfxGetPlugin";
        return false;
      }
      for (int i = 0, n = count(); i < n; ++i) {
        OfxPlugin* record = get(i);
        if (record == nullptr || record->pluginApi == nullptr ||
            std::string(record->pluginApi) != ofx::kOfxImageEffectPluginApi || record->apiVersion != 1)
          continue;
        auto* plugin = new Plugin;
        plugin->record = record;
        plugin->host = this;
        plugin->bundlePath = bundle.string();
        plugin->descriptor.host = this;
        record->setHost(&this->record);
        plugins.push_back(plugin);
      }
    }
  }
  return true;
}

// --- Plugin.
OfxStatus Plugin::Call(const char* action, const void* handle, PropertySet* in, PropertySet* out) {
  if (!reference::IsAction(action)) host->Fault(std::string("action ") + action);
  return record->mainEntry(action, handle, in != nullptr ? H(in) : nullptr, out != nullptr ? H(out) : nullptr);
}

OfxStatus Plugin::Load() { return Call(ofx::kOfxActionLoad, nullptr, nullptr, nullptr); }
OfxStatus Plugin::Unload() { return Call(ofx::kOfxActionUnload, nullptr, nullptr, nullptr); }

OfxStatus Plugin::Describe() {
  descriptor.props.SetString(ofx::kOfxPluginPropFilePath, {bundlePath});
  return Call(ofx::kOfxActionDescribe, &descriptor, nullptr, nullptr);
}

OfxStatus Plugin::DescribeInContext(const std::string& context, Effect** out) {
  auto effect = std::make_unique<Effect>();
  effect->host = host;
  CopyProps(descriptor.props, &effect->props);
  effect->props.SetString(ofx::kOfxImageEffectPropContext, {context});
  PropertySet in;
  in.SetString(ofx::kOfxImageEffectPropContext, {context});
  const OfxStatus s = Call(ofx::kOfxImageEffectActionDescribeInContext, effect.get(), &in, nullptr);
  if (out != nullptr) *out = effect.get();
  contexts[context] = std::move(effect);
  return s;
}

std::unique_ptr<Instance> Plugin::CreateInstance(const std::string& context, OfxStatus* status) {
  auto it = contexts.find(context);
  if (it == contexts.end()) {
    *status = ofx::kOfxStatErrUnknown;
    return nullptr;
  }
  auto instance = std::make_unique<Instance>(*this, *it->second, context);
  *status = Call(ofx::kOfxActionCreateInstance, &instance->effect, nullptr, nullptr);
  return instance;
}

// --- Instance.
Instance::Instance(Plugin& p, const Effect& descriptor, const std::string& context) : plugin(p) {
  effect.host = p.host;
  effect.instance = this;
  CopyProps(descriptor.props, &effect.props);
  effect.props.SetString(ofx::kOfxImageEffectPropContext, {context});
  effect.props.SetPointer(ofx::kOfxPropInstanceData, nullptr);
  effect.props.SetDouble(ofx::kOfxImageEffectPropProjectExtent, {1920, 1080});
  effect.props.SetDouble(ofx::kOfxImageEffectPropProjectSize, {1920, 1080});
  effect.props.SetDouble(ofx::kOfxImageEffectPropProjectOffset, {0, 0});
  for (const std::string& name : descriptor.clipOrder) {
    auto clip = std::make_unique<Clip>();
    clip->name = name;
    clip->owner = &effect;
    CopyProps(descriptor.clips.at(name)->props, &clip->props);
    effect.clips[name] = std::move(clip);
    effect.clipOrder.push_back(name);
  }
  for (const std::string& name : descriptor.paramOrder) {
    auto param = std::make_unique<ParamDesc>();
    const ParamDesc& d = *descriptor.params.at(name);
    param->type = d.type;
    param->name = d.name;
    param->owner = &effect;
    CopyProps(d.props, &param->props);
    effect.params[name] = std::move(param);
    effect.paramOrder.push_back(name);
  }
}

Instance::~Instance() {
  if (effect.props.props.count(ofx::kOfxPropInstanceData) != 0)
    plugin.Call(ofx::kOfxActionDestroyInstance, &effect, nullptr, nullptr);
}

void Instance::SetParam(const std::string& name, std::vector<double> value) { SetKeys(name, {{0.0, std::move(value)}}); }

void Instance::SetKeys(const std::string& name, Keys keys) {
  std::lock_guard<std::mutex> hold(lock);
  values[name] = std::move(keys);
}

// The clips' properties as the host holds them for the next action.
static void DescribeClips(Instance& i) {
  const char* depth = DepthName(i.sourceFormat.depth);
  PropertySet& s = i.effect.clips.at(ofx::kOfxImageEffectSimpleSourceClipName)->props;
  s.SetString(ofx::kOfxImageEffectPropPixelDepth, {depth});
  s.SetString(ofx::kOfxImageEffectPropComponents, {i.sourceFormat.components});
  s.SetString(ofx::kOfxImageClipPropUnmappedComponents, {i.sourceFormat.components});
  s.SetString(ofx::kOfxImageEffectPropPreMultiplication, {i.sourceFormat.premultiplication});
  s.SetDouble(ofx::kOfxImagePropPixelAspectRatio, {i.pixelAspect});
  s.SetInt(ofx::kOfxImageClipPropConnected, {i.sourceConnected ? 1 : 0});
  PropertySet& o = i.effect.clips.at(ofx::kOfxImageEffectOutputClipName)->props;
  o.SetString(ofx::kOfxImageEffectPropPixelDepth, {depth});
  o.SetString(ofx::kOfxImageEffectPropComponents, {ofx::kOfxImageComponentRGBA});
  o.SetString(ofx::kOfxImageEffectPropPreMultiplication, {i.outputPremultiplication});
  o.SetDouble(ofx::kOfxImagePropPixelAspectRatio, {i.pixelAspect});
  o.SetInt(ofx::kOfxImageClipPropConnected, {1});
}

OfxStatus Instance::Action(const char* action, PropertySet* in) { return plugin.Call(action, &effect, in, nullptr); }

OfxStatus Instance::ClipPreferences(PropertySet* out) {
  DescribeClips(*this);
  const OfxStatus s = plugin.Call(ofx::kOfxImageEffectActionGetClipPreferences, &effect, nullptr, out);
  const std::string premult = out->String(ofx::kOfxImageEffectPropPreMultiplication);
  if (s == ofx::kOfxStatOK && !premult.empty()) outputPremultiplication = premult;
  DescribeClips(*this);
  return s;
}

static void ScaleArgs(PropertySet& in, double time, OfxPointD scale) {
  in.SetDouble(ofx::kOfxPropTime, {time});
  in.SetDouble(ofx::kOfxImageEffectPropRenderScale, {scale.x, scale.y});
}

OfxStatus Instance::RegionOfDefinition(double time, OfxPointD scale, OfxRectD* rod) {
  PropertySet in, out;
  ScaleArgs(in, time, scale);
  out.SetDouble(ofx::kOfxImageEffectPropRegionOfDefinition, {0, 0, 0, 0});
  const OfxStatus s = plugin.Call(ofx::kOfxImageEffectActionGetRegionOfDefinition, &effect, &in, &out);
  const std::vector<double> v = out.Doubles(ofx::kOfxImageEffectPropRegionOfDefinition);
  if (v.size() == 4) *rod = {v[0], v[1], v[2], v[3]};
  return s;
}

OfxStatus Instance::RegionsOfInterest(double time, OfxPointD scale, const OfxRectD& window, OfxRectD* roi) {
  PropertySet in, out;
  ScaleArgs(in, time, scale);
  in.SetDouble(ofx::kOfxImageEffectPropRegionOfInterest, {window.x1, window.y1, window.x2, window.y2});
  const std::string name = std::string(ofx::kOfxImageClipPropRoI) + ofx::kOfxImageEffectSimpleSourceClipName;
  // The default: the window itself.
  out.SetDouble(name, {window.x1, window.y1, window.x2, window.y2});
  const OfxStatus s = plugin.Call(ofx::kOfxImageEffectActionGetRegionsOfInterest, &effect, &in, &out);
  const std::vector<double> v = out.Doubles(name);
  if (v.size() == 4) *roi = {v[0], v[1], v[2], v[3]};
  return s;
}

OfxStatus Instance::IsIdentity(double time, OfxPointD scale, const OfxRectI& window, std::string* clip) {
  PropertySet in, out;
  ScaleArgs(in, time, scale);
  in.SetString(ofx::kOfxImageEffectPropFieldToRender, {ofx::kOfxImageFieldNone});
  in.SetInt(ofx::kOfxImageEffectPropRenderWindow, {window.x1, window.y1, window.x2, window.y2});
  out.SetString(ofx::kOfxPropName, {""});
  out.SetDouble(ofx::kOfxPropTime, {time});
  const OfxStatus s = plugin.Call(ofx::kOfxImageEffectActionIsIdentity, &effect, &in, &out);
  *clip = out.String(ofx::kOfxPropName);
  return s;
}

std::shared_ptr<Image> Instance::MakeSource(const RenderState& state) {
  const OfxPointD scale = state.scale;
  const OfxRectI rod = PixelsOf(sourceRod, scale, pixelAspect);
  OfxRectI b = rod;
  if (state.haveRoi && !wholeSource) {
    const OfxRectI r = PixelsOf(state.roi, scale, pixelAspect);
    b = {std::max(b.x1, r.x1), std::max(b.y1, r.y1), std::min(b.x2, r.x2), std::min(b.y2, r.y2)};
    if (b.x1 >= b.x2 || b.y1 >= b.y2) b = {rod.x1, rod.y1, rod.x1, rod.y1};
  }
  std::unique_lock<std::mutex> hold(lock, std::defer_lock);
  if (keepSource) hold.lock();
  if (keepSource && keptSource && std::memcmp(&keptSource->bounds, &b, sizeof b) == 0 &&
      keptSource->format.depth == sourceFormat.depth && keptSource->format.components == sourceFormat.components &&
      keptSource->format.premultiplication == sourceFormat.premultiplication)
    return keptSource;
  std::shared_ptr<Image> image = MakeImage(b, sourceFormat);
  if (keepSource) keptSource = image;
  const int comps = Components(sourceFormat.components);
  const bool premult = sourceFormat.premultiplication == ofx::kOfxImagePreMultiplied;
  // The layer's bottom-left pixel.
  const OfxRectI at = PixelsOf({source.x, source.y, source.x, source.y}, scale, pixelAspect);
  for (int y = b.y1; y < b.y2; ++y) {
    for (int x = b.x1; x < b.x2; ++x) {
      uint8_t* p = image->data + ptrdiff_t(y - b.y1) * image->rowBytes + ptrdiff_t(x - b.x1) * ptrdiff_t(image->PixelBytes());
      const int lx = x - at.x1, ly = at.y1 + source.height - 1 - y;
      float v[4] = {0, 0, 0, 0};
      if (lx >= 0 && lx < source.width && ly >= 0 && ly < source.height)
        std::memcpy(v, &source.rgba[(size_t(ly) * size_t(source.width) + size_t(lx)) * 4], sizeof v);
      if (comps == 1) {
        Store(sourceFormat.depth, p, 0, v[3]);
        continue;
      }
      for (int c = 0; c < 3; ++c) Store(sourceFormat.depth, p, c, premult ? double(v[c]) * v[3] : double(v[c]));
      if (comps == 4) Store(sourceFormat.depth, p, 3, v[3]);
    }
  }
  return image;
}

OfxStatus Instance::Render(double time, OfxPointD scale, const OfxRectI& window, const OfxRectI& outBounds,
                           const ImageFormat& outFormat, std::unique_ptr<Image>* out, bool draft, bool askRoi) {
  RenderState state;
  state.scale = scale;
  if (askRoi) {
    const OfxRectD canonical{window.x1 * pixelAspect / scale.x, window.y1 / scale.y, window.x2 * pixelAspect / scale.x,
                             window.y2 / scale.y};
    OfxRectD roi = canonical;
    if (OfxStatus s = RegionsOfInterest(time, scale, canonical, &roi); s != ofx::kOfxStatOK && s != ofx::kOfxStatReplyDefault)
      return s;
    state.roi = roi;
    state.haveRoi = true;
    std::lock_guard<std::mutex> hold(lock);
    lastRoi = roi;
  }
  ImageFormat format = outFormat;
  format.premultiplication = outputPremultiplication;
  state.output = MakeImage(outBounds, format);
  tRender = &state;
  PropertySet begin;
  ScaleArgs(begin, time, scale);
  begin.SetDouble(ofx::kOfxImageEffectPropFrameRange, {time, time});
  begin.SetDouble(ofx::kOfxImageEffectPropFrameStep, {1});
  begin.SetInt(ofx::kOfxPropIsInteractive, {interactive ? 1 : 0});
  plugin.Call(ofx::kOfxImageEffectActionBeginSequenceRender, &effect, &begin, nullptr);
  PropertySet in;
  ScaleArgs(in, time, scale);
  in.SetString(ofx::kOfxImageEffectPropFieldToRender, {field});
  in.SetInt(ofx::kOfxImageEffectPropRenderWindow, {window.x1, window.y1, window.x2, window.y2});
  in.SetInt(ofx::kOfxImageEffectPropSequentialRenderStatus, {interactive ? 0 : 1});
  in.SetInt(ofx::kOfxImageEffectPropInteractiveRenderStatus, {interactive ? 1 : 0});
  in.SetInt(ofx::kOfxImageEffectPropRenderQualityDraft, {draft ? 1 : 0});
  const auto t0 = std::chrono::steady_clock::now();
  const OfxStatus s = plugin.Call(ofx::kOfxImageEffectActionRender, &effect, &in, nullptr);
  lastRenderMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  plugin.Call(ofx::kOfxImageEffectActionEndSequenceRender, &effect, &begin, nullptr);
  tRender = nullptr;
  *out = std::move(state.output);
  return s;
}

}  // namespace testofx
