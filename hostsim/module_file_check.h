// Whether a module file holds what its headers promise, checked over its bytes before the
// system's loader maps it. A loader maps a file's segments as its headers describe them, and
// touching a page past the end of a file cut short faults (SIGBUS) inside the loader, which
// takes the host down with it; a refused file gets a cause instead.
//
// Both formats are plain code over bytes, so either can be checked on any system: ELF64 for
// x86-64 (the Linux shared object) and PE32+ for x86-64 (the Windows DLL). Only what the
// loader relies on before any code runs is checked; a file that is whole but wrong in other
// ways is the system loader's to refuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace hostsim {

// Reads `length` bytes at `offset` into `out`; false when it cannot. Only ranges within the
// file's size are asked for.
using ReadFileBytes = std::function<bool(uint64_t offset, void* out, size_t length)>;

// Empty when the file is a whole x86-64 ELF shared object, else the cause in one line
// ("the file is cut short: its headers promise N bytes, it holds M").
std::string ElfFileProblem(uint64_t fileSize, const ReadFileBytes& read);
std::string ElfFileProblem(std::span<const unsigned char> file);

// Empty when the file is a whole x86-64 PE32+ DLL, else the cause in one line.
std::string PeFileProblem(uint64_t fileSize, const ReadFileBytes& read);
std::string PeFileProblem(std::span<const unsigned char> file);

// The file at `path` (UTF-8) checked in the format this system's loader takes (PE on
// Windows, ELF elsewhere). Empty too when it cannot be opened or is not a regular file: the
// system's loader then says why.
std::string ModuleFileProblem(const std::string& path);

}  // namespace hostsim
