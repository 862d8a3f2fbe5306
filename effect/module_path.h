// Where the module is when the user names none: beside the program, or one folder up; for
// a plug-in that a host loads, beside the plug-in's own file.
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

// The module file in the folder of the loaded shared object that holds `address` (any
// function or object of the caller's), or empty with *cause saying where it was looked for.
// The folder is the one the object was loaded from, and, when that is a symbolic link, the
// folder of the file it points to.
std::string ModulePathBeside(const void* address, std::string* cause);

}  // namespace shadowfx
