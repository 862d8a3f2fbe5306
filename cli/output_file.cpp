#include "cli/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace shadowfx {
namespace {

// Read before main: umask() cannot be asked without setting it, which would race with
// threads creating files.
const mode_t kUmask = [] {
  const mode_t m = umask(0);
  umask(m);
  return m;
}();

}  // namespace

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path, std::string* cause) {
  Discard();
  namespace fs = std::filesystem;
  const fs::path target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string hidden = ".";
  hidden += target.filename().string();
  hidden += ".XXXXXX";
  const std::string pattern = (folder / hidden).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    *cause = std::string("cannot write: ") + std::strerror(errno);
    return false;
  }
  tempPath_ = name.data();
  // mkstemp's 0600 would survive the rename; a new output gets the usual permissions.
  fchmod(fd, 0666 & ~kUmask);
  stream_ = fdopen(fd, "wb");
  if (stream_ == nullptr) {
    *cause = std::string("cannot write: ") + std::strerror(errno);
    close(fd);
    unlink(tempPath_.c_str());
    tempPath_.clear();
    return false;
  }
  path_ = path;
  return true;
}

bool OutputFile::Commit(std::string* cause) {
  if (stream_ == nullptr) {
    *cause = "cannot write: no file open";
    return false;
  }
  const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
  const int flushErrno = errno;
  const bool closed = std::fclose(stream_) == 0;
  const int closeErrno = errno;
  stream_ = nullptr;
  if (!flushed || !closed) {
    *cause = std::string("cannot write: ") + std::strerror(!flushed ? flushErrno : closeErrno);
    Discard();
    return false;
  }
  if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) {
    *cause = std::string("cannot write: ") + std::strerror(errno);
    Discard();
    return false;
  }
  tempPath_.clear();
  return true;
}

void OutputFile::Discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!tempPath_.empty()) {
    unlink(tempPath_.c_str());
    tempPath_.clear();
  }
}

bool IsSameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
  const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
  const fs::path cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  return ca == cb;
}

}  // namespace shadowfx
