// Where the module is when the user names none: beside the program, or one folder up.
#pragma once

#include <string>

namespace shadowfx {

#if defined(_WIN32)
inline constexpr const char* kModuleFileName = "LMX_Drop_Shadow.dll";
#else
inline constexpr const char* kModuleFileName = "LMX_Drop_Shadow.so";
#endif

// The module file found, or empty with *cause saying where it was looked for.
std::string DefaultModulePath(std::string* cause);

}  // namespace shadowfx
