// A folder of the test's own under the test temporary folder, removed with everything in it
// when the object goes; on both systems (the name may hold any letters, as UTF-8).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace shadowfx_test {

class TempFolder {
 public:
  explicit TempFolder(const std::filesystem::path& prefix) {
    std::random_device random;
    for (int tries = 0; path_.empty() && tries < 100; ++tries) {
      std::filesystem::path f = std::filesystem::path(::testing::TempDir()) / prefix;
      f += "_";
      f += std::to_string(random());
      std::error_code ec;
      if (std::filesystem::create_directory(f, ec)) path_ = f;
    }
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // Empty when no folder could be made.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace shadowfx_test
