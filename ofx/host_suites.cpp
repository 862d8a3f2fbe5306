#include "ofx/host_suites.h"

#include <cstdio>
#include <type_traits>

namespace shadowfx_ofx {

HostSuites& Suites() {
  static HostSuites suites;
  return suites;
}

bool FetchSuites(std::string* missing) {
  HostSuites& s = Suites();
  missing->clear();
  if (s.host == nullptr || s.host->fetchSuite == nullptr) {
    *missing = "every suite: the host gave no host record";
    return false;
  }
  auto fetch = [&](const char* name, int version, auto** suite, bool needed) {
    *suite = static_cast<std::remove_pointer_t<decltype(suite)>>(s.host->fetchSuite(s.host->host, name, version));
    if (*suite == nullptr && needed)
      *missing += std::string(missing->empty() ? "" : ", ") + name + " " + std::to_string(version);
  };
  fetch(ofx::kOfxPropertySuite, 1, &s.props, true);
  fetch(ofx::kOfxImageEffectSuite, 1, &s.effect, true);
  fetch(ofx::kOfxParameterSuite, 1, &s.params, true);
  fetch(ofx::kOfxMultiThreadSuite, 1, &s.threads, false);
  fetch(ofx::kOfxMessageSuite, 2, &s.persistent, false);
  fetch(ofx::kOfxMessageSuite, 1, &s.message, false);
  if (s.persistent != nullptr &&
      (s.persistent->setPersistentMessage == nullptr || s.persistent->clearPersistentMessage == nullptr))
    s.persistent = nullptr;
  return missing->empty();
}

void PostMessage(void* handle, const char* type, const std::string& text) {
  const HostSuites& s = Suites();
  if (s.message != nullptr && s.message->message != nullptr) {
    s.message->message(handle, type, "shadowfx", "%s", text.c_str());
    return;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
}

void SetPersistentError(void* handle, const std::string& text) {
  const HostSuites& s = Suites();
  if (s.persistent != nullptr && handle != nullptr &&
      s.persistent->setPersistentMessage(handle, ofx::kOfxMessageError, "shadowfx", "%s", text.c_str()) ==
          ofx::kOfxStatOK)
    return;
  PostMessage(handle, ofx::kOfxMessageError, text);
}

void ClearPersistentError(void* handle) {
  const HostSuites& s = Suites();
  if (s.persistent != nullptr && handle != nullptr) s.persistent->clearPersistentMessage(handle);
}

void Props::SetString(const char* name, const char* value, int index) const {
  Suites().props->propSetString(h_, name, index, value);
}

void Props::SetStrings(const char* name, const std::vector<const char*>& values) const {
  for (size_t i = 0; i < values.size(); ++i) SetString(name, values[i], int(i));
}

void Props::SetInt(const char* name, int value, int index) const { Suites().props->propSetInt(h_, name, index, value); }

void Props::SetDouble(const char* name, double value, int index) const {
  Suites().props->propSetDouble(h_, name, index, value);
}

void Props::SetDoubles(const char* name, const double* values, int count) const {
  for (int i = 0; i < count; ++i) SetDouble(name, values[i], i);
}

void Props::SetPointer(const char* name, void* value) const { Suites().props->propSetPointer(h_, name, 0, value); }

std::string Props::String(const char* name, int index, const char* fallback) const {
  char* value = nullptr;
  if (h_ == nullptr || Suites().props->propGetString(h_, name, index, &value) != ofx::kOfxStatOK || value == nullptr)
    return fallback;
  return value;
}

int Props::Int(const char* name, int index, int fallback) const {
  int value = fallback;
  if (h_ == nullptr || Suites().props->propGetInt(h_, name, index, &value) != ofx::kOfxStatOK) return fallback;
  return value;
}

double Props::Double(const char* name, int index, double fallback) const {
  double value = fallback;
  if (h_ == nullptr || Suites().props->propGetDouble(h_, name, index, &value) != ofx::kOfxStatOK) return fallback;
  return value;
}

void* Props::Pointer(const char* name) const {
  void* value = nullptr;
  if (h_ == nullptr || Suites().props->propGetPointer(h_, name, 0, &value) != ofx::kOfxStatOK) return nullptr;
  return value;
}

namespace {

// count values of a property into out, all or none.
template <typename T, typename Get>
bool GetAll(OfxPropertySetHandle h, const char* name, T* out, int count, Get get) {
  T values[4];
  if (h == nullptr || count > 4) return false;
  for (int i = 0; i < count; ++i)
    if (get(h, name, i, &values[i]) != ofx::kOfxStatOK) return false;
  for (int i = 0; i < count; ++i) out[i] = values[i];
  return true;
}

}  // namespace

bool Props::Doubles(const char* name, double* out, int count) const {
  return GetAll(h_, name, out, count, Suites().props->propGetDouble);
}

bool Props::Ints(const char* name, int* out, int count) const {
  return GetAll(h_, name, out, count, Suites().props->propGetInt);
}

}  // namespace shadowfx_ofx
