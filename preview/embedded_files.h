// Files built into the program (the preview page), found by their file name.
#pragma once

#include <cstddef>
#include <string_view>

namespace shadowfx {

struct EmbeddedFile {
  const char* name;
  const unsigned char* data;
  size_t size;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

// Null when no file of that name was built in.
inline const EmbeddedFile* FindEmbeddedFile(std::string_view name) {
  for (size_t i = 0; i < kEmbeddedFileCount; ++i)
    if (name == kEmbeddedFiles[i].name) return &kEmbeddedFiles[i];
  return nullptr;
}

inline std::string_view Contents(const EmbeddedFile& file) {
  return {reinterpret_cast<const char*>(file.data), file.size};
}

}  // namespace shadowfx
