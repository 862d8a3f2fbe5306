// The names the OpenFX Programming Reference gives, written out here again from it, not
// taken from ofx/ofx_api.h: the test host holds both sides to them, so that a name, type or
// value the plug-in and its test host both got wrong shows as a fault. Properties with
// their type, dimension and, where the reference lists them, their values; the actions,
// suites, parameter types and message types.
#pragma once

#include <string>

namespace testofx::reference {

enum class Kind { Pointer, String, Double, Int, Number };  // Number: int or double, by the parameter

struct PropertyRule {
  Kind kind;
  int dimension;  // 0: variable
  const char* const* values = nullptr;  // null-terminated; null: any value
};

// The rule for a property (one named after a clip by its prefix), or null.
const PropertyRule* PropertyNamed(const std::string& name);
// Whether the rule lets a string property hold value.
bool Allows(const PropertyRule& rule, const std::string& value);
bool IsAction(const std::string& name);
bool IsSuite(const std::string& name);
bool IsParamType(const std::string& name);
bool IsMessageType(const std::string& name);

}  // namespace testofx::reference
