// The host's suites this plug-in uses, fetched once at load, with small helpers for its
// property sets and its messages. The property, image effect and parameter suites are
// needed; without the multithread suite a render runs on the host's calling thread, without
// the message suite messages go to stderr.
#pragma once

#include <string>
#include <vector>

#include "ofx/ofx_api.h"

namespace shadowfx_ofx {

struct HostSuites {
  OfxHost* host = nullptr;
  const OfxPropertySuiteV1* props = nullptr;
  const OfxImageEffectSuiteV1* effect = nullptr;
  const OfxParameterSuiteV1* params = nullptr;
  const OfxMultiThreadSuiteV1* threads = nullptr;     // may be null
  const OfxMessageSuiteV1* message = nullptr;         // may be null
  const OfxMessageSuiteV2* persistent = nullptr;      // version 2, when the host has it
};

// The process's suites: set by the host's setHost, filled by FetchSuites.
HostSuites& Suites();

// Fetches the suites; false with *missing naming the needed ones the host lacks
// ("OfxParameterSuite 1, OfxImageEffectSuite 1").
bool FetchSuites(std::string* missing);

// One message to the user: through the host's message suite (handle: the instance, or
// null for the plug-in as a whole), or on stderr where the host has none.
void PostMessage(void* handle, const char* type, const std::string& text);
// An error that stays on the instance until cleared, where the host has the message suite
// 2; else a message as above.
void SetPersistentError(void* handle, const std::string& text);
void ClearPersistentError(void* handle);

// A property set through the host's property suite. Reads give the fallback when the
// property is missing or of another type.
class Props {
 public:
  explicit Props(OfxPropertySetHandle handle) : h_(handle) {}
  OfxPropertySetHandle handle() const { return h_; }

  void SetString(const char* name, const char* value, int index = 0) const;
  void SetStrings(const char* name, const std::vector<const char*>& values) const;
  void SetInt(const char* name, int value, int index = 0) const;
  void SetDouble(const char* name, double value, int index = 0) const;
  void SetDoubles(const char* name, const double* values, int count) const;
  void SetPointer(const char* name, void* value) const;

  std::string String(const char* name, int index = 0, const char* fallback = "") const;
  int Int(const char* name, int index = 0, int fallback = 0) const;
  double Double(const char* name, int index = 0, double fallback = 0) const;
  void* Pointer(const char* name) const;
  // count values into out; false (out unchanged) when the host has fewer.
  bool Doubles(const char* name, double* out, int count) const;
  bool Ints(const char* name, int* out, int count) const;

 private:
  OfxPropertySetHandle h_;
};

}  // namespace shadowfx_ofx
