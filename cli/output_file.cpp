#include "cli/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cli/output_names.h"

namespace shadowfx {
namespace {

namespace fs = std::filesystem;

// What a temporary output file's name ends in.
constexpr const char* kTemporarySuffix = ".shadowfx";

// Read before main: umask() cannot be asked without setting it, which would race with
// threads creating files.
const mode_t kUmask = [] {
  const mode_t m = umask(0);
  umask(m);
  return m;
}();

std::string Errno(int e) { return std::string("cannot write: ") + std::strerror(e); }

std::string FolderOf(const std::string& path) {
  const fs::path p(path);
  return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

// The end of a chain of symlinks that leads nowhere yet: the name the new file gets.
bool FollowDangling(std::string path, std::string* target, std::string* cause) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = path;
      return true;
    }
    std::vector<char> buffer(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size() - 1);
    if (n < 0) {
      *cause = Errno(errno);
      return false;
    }
    const std::string link(buffer.data(), size_t(n));
    path = !link.empty() && link[0] == '/' ? link : (fs::path(FolderOf(path)) / link).string();
  }
  *cause = Errno(ELOOP);
  return false;
}

// "." + NAME + suffix, with NAME cut short where the whole would pass the folder's limit on
// a name, so that any name the target may have gets a temporary file. A cut never splits a
// UTF-8 character; with unique false, the cut name is followed by a digest of the whole, so
// that names alike in their first bytes still get names of their own.
std::string HiddenName(const std::string& folder, const std::string& name, const std::string& suffix,
                       bool unique) {
  const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  const size_t most = limit > 0 ? size_t(limit) : size_t(NAME_MAX);
  std::string tail = suffix;
  size_t keep = name.size();
  if (1 + keep + tail.size() > most) {
    if (!unique) {
      uint32_t digest = 2166136261u;  // FNV-1a
      for (const unsigned char c : name) digest = (digest ^ c) * 16777619u;
      char hex[16];
      std::snprintf(hex, sizeof hex, "~%08x", unsigned(digest));
      tail = hex + tail;
    }
    keep = most > 1 + tail.size() ? most - 1 - tail.size() : 0;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  }
  std::string hidden(1, '.');
  hidden.append(name, 0, keep);
  hidden.append(tail);
  return hidden;
}

// The name every run writing target uses for it while it is written.
std::string SharedTemporary(const std::string& target) {
  const std::string folder = FolderOf(target);
  return (fs::path(folder) / HiddenName(folder, fs::path(target).filename().string(), kTemporarySuffix, false))
      .string();
}

bool Lock(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

enum class Claimed { Taken, Busy, Absent, NotShared };

// The shared temporary file at path, opened (created when create) and locked by this
// process, or why not. Only a plain file of one link is taken: never a symlink, a hard link
// to another name or anything but a regular file. *fd is the locked file when Taken.
Claimed Claim(const std::string& path, bool create, int* fd) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int f = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0),
                       0600);
    if (f < 0) return errno == ENOENT && !create ? Claimed::Absent : Claimed::NotShared;
    struct stat opened {}, named {};
    if (fstat(f, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1) {
      close(f);
      return Claimed::NotShared;
    }
    if (!Lock(f)) {
      const int error = errno;
      close(f);
      return error == EAGAIN || error == EACCES ? Claimed::Busy : Claimed::NotShared;
    }
    // Between the open and the lock the name may have been renamed into place by the run
    // that held it, or taken away: then the file opened is not the one the name gives.
    const bool stillNamed = stat(path.c_str(), &named) == 0;
    if (stillNamed && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino && fstat(f, &opened) == 0 &&
        opened.st_nlink == 1) {
      *fd = f;
      return Claimed::Taken;
    }
    close(f);
    if (!create && !stillNamed) return Claimed::Absent;
  }
  return Claimed::NotShared;
}

// A Unix socket takes no open(); a stream connection is the way to write to it.
int ConnectSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace

OutputKind ClassifyOutput(const std::string& path, std::string* target, std::string* cause) {
  if (path == "-") {
    *target = path;
    return OutputKind::Stdout;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *cause = Errno(errno);
      return OutputKind::Folder;
    }
    if (!FollowDangling(path, target, cause)) return OutputKind::Folder;
    return OutputKind::NewFile;
  }
  if (S_ISDIR(st.st_mode)) {
    *target = path;
    *cause = "is a folder";
    return OutputKind::Folder;
  }
  if (S_ISREG(st.st_mode)) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) {
      *cause = Errno(errno);
      return OutputKind::Folder;
    }
    *target = real;
    std::free(real);
    return OutputKind::Replace;
  }
  *target = path;
  return S_ISSOCK(st.st_mode) ? OutputKind::Socket : OutputKind::InPlace;
}

// A character device is asked only once opened; opening one has no effect of its own.
bool IsTerminal(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool terminal = isatty(fd) != 0;
  close(fd);
  return terminal;
}

namespace {

// Opening a FIFO for writing blocks until a reader comes, through any signal; opened without
// blocking instead, it is tried again every few milliseconds until then or a stop. -1 with
// errno EINTR when stopped.
int OpenWhenRead(const std::string& path, const std::function<bool()>& stopped) {
  for (;;) {
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      // Writes then wait for the reader as usual.
      const int flags = fcntl(fd, F_GETFL);
      if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
      }
      return fd;
    }
    if (errno != ENXIO) return -1;
    if (stopped && stopped()) {
      errno = EINTR;
      return -1;
    }
    poll(nullptr, 0, 10);
  }
}

// A pipe, FIFO or socket whose reader stops reading would hold a plain write through any
// signal. Its writes wait here instead, a few milliseconds at a time, asking whether to stop;
// each goes out only once the far end has room for it, so that none can block.
struct WatchedFd {
  int fd;
  bool socket;
  std::function<bool()> stopped;
};

ssize_t WatchedWrite(void* cookie, const char* data, size_t size) {
  auto* w = static_cast<WatchedFd*>(cookie);
  size_t done = 0;
  while (done < size) {
    if (w->stopped()) {
      errno = EINTR;
      return done > 0 ? ssize_t(done) : -1;
    }
    pollfd p{w->fd, POLLOUT, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    // One atomic write's worth: a pipe that polls writable has room for it, where its free
    // bytes may lie in pages a longer write could not use without waiting.
    const size_t n = std::min<size_t>(size - done, PIPE_BUF);
    const ssize_t put = w->socket ? send(w->fd, data + done, n, MSG_DONTWAIT | MSG_NOSIGNAL)
                                  : write(w->fd, data + done, n);
    if (put < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return done > 0 ? ssize_t(done) : -1;
    }
    done += size_t(put);
  }
  return ssize_t(done);
}

int WatchedClose(void* cookie) {
  auto* w = static_cast<WatchedFd*>(cookie);
  const int r = close(w->fd);
  delete w;
  return r;
}

// The stream for fd, watched when it leads to a pipe or socket and there is a stop to ask.
std::FILE* StreamOf(int fd, const std::function<bool()>& stopped) {
  struct stat st {};
  if (!stopped || fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return fdopen(fd, "wb");
  auto* w = new WatchedFd{fd, S_ISSOCK(st.st_mode), stopped};
  std::FILE* stream = fopencookie(w, "wb", cookie_io_functions_t{nullptr, WatchedWrite, nullptr, WatchedClose});
  if (stream == nullptr) {
    delete w;
    return nullptr;
  }
  setvbuf(stream, nullptr, _IOFBF, size_t(1) << 16);
  return stream;
}

}  // namespace

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path, std::string* cause, const std::function<bool()>& stopped) {
  DropFile();
  kind_ = ClassifyOutput(path, &target_, cause);
  int fd = -1;
  mode_t mode = 0666 & ~kUmask;
  switch (kind_) {
    case OutputKind::Folder:
      return false;
    case OutputKind::Stdout:
      fd = dup(STDOUT_FILENO);
      break;
    case OutputKind::InPlace: {
      struct stat st {};
      fd = stat(target_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)
               ? OpenWhenRead(target_, stopped)
               : open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      break;
    }
    case OutputKind::Socket:
      fd = ConnectSocket(target_);
      break;
    case OutputKind::Replace: {
      struct stat st {};
      // The read, write and execute bits; a set-user or set-group bit is not handed to new content.
      if (stat(target_.c_str(), &st) == 0) mode = st.st_mode & 0777;
      [[fallthrough]];
    }
    case OutputKind::NewFile: {
      if (claimedFd_ >= 0 && claimedTarget_ == target_) {
        // The shared name taken for this output (Claim); what a dead run left in it goes.
        fd = claimedFd_;
        claimedFd_ = -1;
        tempPath_ = claimedPath_;
        if (ftruncate(fd, 0) != 0) {
          const int error = errno;
          close(fd);
          errno = error;
          fd = -1;
          break;
        }
      } else {
        // Another run writes this output too, or the shared name cannot be had: a name of
        // this run's own, the last rename winning.
        const std::string pattern =
            (fs::path(FolderOf(target_)) /
             HiddenName(FolderOf(target_), fs::path(target_).filename().string(), ".XXXXXX", true))
                .string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) tempPath_ = name.data();
      }
      // A new file's 0600 would survive the rename.
      if (fd >= 0) fchmod(fd, mode);
      break;
    }
  }
  if (fd < 0) {
    *cause = Errno(errno);
    return false;
  }
  stream_ = tempPath_.empty() ? StreamOf(fd, stopped) : fdopen(fd, "wb");
  if (stream_ == nullptr) {
    *cause = Errno(errno);
    close(fd);
    Discard();
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string* cause) {
  if (stream_ == nullptr) {
    *cause = "cannot write: no file open";
    return false;
  }
  int error = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) error = errno != 0 ? errno : EIO;
  // A crash after the rename must find the whole file under its name.
  if (error == 0 && !tempPath_.empty() && calls_.fsync(fileno(stream_)) != 0) error = errno;
  // Renamed while still open, and so still locked: no other run can take the temporary
  // name for a stale one in between.
  bool renamed = false;
  if (error == 0 && !tempPath_.empty()) {
    if (calls_.rename(tempPath_.c_str(), target_.c_str()) != 0) {
      error = errno;
    } else {
      renamed = true;
      tempPath_.clear();
    }
  }
  if (std::fclose(stream_) != 0 && error == 0) error = errno;
  stream_ = nullptr;
  if (renamed) {
    const int folder = open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      // Some file systems cannot sync a folder (EINVAL); the rename itself has been done.
      if (calls_.fsync(folder) != 0 && errno != EINVAL && errno != EROFS && error == 0) error = errno;
      close(folder);
    }
  }
  if (error != 0) {
    *cause = Errno(error);
    Discard();
    return false;
  }
  return true;
}

void OutputFile::DropFile() {
  // Unlinked while still open, and so still locked.
  if (!tempPath_.empty()) {
    unlink(tempPath_.c_str());
    tempPath_.clear();
  }
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
}

void OutputFile::Discard() {
  DropFile();
  if (claimedFd_ >= 0) {
    unlink(claimedPath_.c_str());
    close(claimedFd_);
    claimedFd_ = -1;
  }
}

OutputFile::Claim OutputFile::ClaimFile(const std::string& path) {
  Discard();
  std::string target, cause;
  const OutputKind kind = ClassifyOutput(path, &target, &cause);
  if (kind != OutputKind::NewFile && kind != OutputKind::Replace) return Claim::NotShared;
  const std::string temporary = SharedTemporary(target);
  int fd = -1;
  switch (shadowfx::Claim(temporary, true, &fd)) {
    case Claimed::Taken:
      claimedFd_ = fd;
      claimedPath_ = temporary;
      claimedTarget_ = target;
      return Claim::Taken;
    case Claimed::Busy:
      return Claim::Busy;
    case Claimed::Absent:
    case Claimed::NotShared:
      break;
  }
  return Claim::NotShared;
}

void RemoveStaleTemporary(const std::string& path) {
  std::string target, cause;
  const OutputKind kind = ClassifyOutput(path, &target, &cause);
  if (kind != OutputKind::NewFile && kind != OutputKind::Replace) return;
  const std::string temporary = SharedTemporary(target);
  int fd = -1;
  if (Claim(temporary, false, &fd) != Claimed::Taken) return;
  unlink(temporary.c_str());
  close(fd);
}

bool IsStandardOutput(const std::string& path) {
  if (path == "-") return true;
  struct stat out {}, st {};
  return fstat(STDOUT_FILENO, &out) == 0 && stat(path.c_str(), &st) == 0 && out.st_dev == st.st_dev &&
         out.st_ino == st.st_ino;
}

std::string OutputRefusal(const std::string& path) {
  if (path == "-" ? isatty(STDOUT_FILENO) != 0 : IsTerminal(path))
    return path == "-" ? "standard output is a terminal; redirect it or name an output file"
                       : "is a terminal; redirect standard output or name an output file";
  std::string target, cause;
  const OutputKind kind = ClassifyOutput(path, &target, &cause);
  if ((kind == OutputKind::NewFile || kind == OutputKind::Replace) && !IsPngName(target))
    return "only PNG files are written; give the output a .png name";
  return {};
}

bool IsSameFile(const std::string& a, const std::string& b) {
  if (a == "-" || b == "-") return false;
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
  const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
  const fs::path cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  return ca == cb;
}

}  // namespace shadowfx
