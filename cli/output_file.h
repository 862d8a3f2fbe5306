// An output file that appears complete or not at all: written to a unique temporary file
// in the target's folder and renamed into place.
#pragma once

#include <cstdio>
#include <string>

namespace shadowfx {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False with *cause set when the folder cannot take a new file.
  bool Open(const std::string& path, std::string* cause);
  std::FILE* stream() const { return stream_; }
  // Closes the file and renames it to the target; on failure nothing is left behind.
  bool Commit(std::string* cause);
  void Discard();

 private:
  std::string path_;
  std::string tempPath_;
  std::FILE* stream_ = nullptr;
};

// True when both name the same file, or would once the first is created.
bool IsSameFile(const std::string& a, const std::string& b);

}  // namespace shadowfx
