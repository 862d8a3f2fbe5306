// Paths as UTF-8 text on every system: what the loader and the front ends pass around, where
// Windows would otherwise read a narrow path in the system's code page.
#pragma once

#include <filesystem>
#include <string>

namespace hostsim {

inline std::filesystem::path PathFromUtf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace hostsim
