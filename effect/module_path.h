// Where the module is when the user names none: beside the program, one folder up (a build
// tree), or in lib/shadowfx/ beside the program's bin/ folder (an installed layout); for a
// plug-in that a host loads, beside the plug-in's own file.
#pragma once

#include <string>
#include <vector>

namespace shadowfx {

#if defined(_WIN32)
inline constexpr const char* kModuleFileName = "LMX_Drop_Shadow.dll";
#else
inline constexpr const char* kModuleFileName = "LMX_Drop_Shadow.so";
#endif

// The installed module's folder, relative to the installation prefix.
inline constexpr const char* kInstalledModuleFolder = "lib/shadowfx";

// The places looked at for a program at programPath, in the order they are tried.
std::vector<std::string> ModuleCandidates(const std::string& programPath);

// The first candidate that is a regular file, or empty with *cause saying where it was
// looked for.
std::string FindModuleFor(const std::string& programPath, std::string* cause);

// The same for the running program.
std::string DefaultModulePath(std::string* cause);

// The module file in the folder of the loaded shared object that holds `address` (any
// function or object of the caller's), or empty with *cause saying where it was looked for.
// The folder is the one the object was loaded from, and, when that is a symbolic link, the
// folder of the file it points to. fileName: the module's file name there, for a host that
// would itself load every file under the module's own name. alsoIn: a folder relative to the
// object's own, looked in last (where no link can keep the module out of a folder that a
// host loads every DLL from).
std::string ModulePathBeside(const void* address, std::string* cause, const char* fileName = kModuleFileName,
                             const char* alsoIn = nullptr);

}  // namespace shadowfx
