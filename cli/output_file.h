// Where a PNG goes. A regular file (or a new name) appears complete or not at all: it is
// written to a hidden temporary file in the folder of the final target (ClaimFile), flushed
// to disk and renamed into place; a symlink is followed and kept, and the target's permission bits are
// kept. A character or block device, a FIFO or a socket is written in place; "-" is
// standard output.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace shadowfx {

enum class OutputKind {
  NewFile,   // nothing there yet (a dangling symlink names the file to create)
  Replace,   // a regular file, replaced atomically
  InPlace,   // device or FIFO, opened and written as it is
  Socket,    // a listening socket, connected to and written
  Stdout,    // "-"
  Folder,    // a folder: not a file to write
};

// What path names now, symlinks followed. *target is the file that would be written (the
// end of the symlink chain); errors of the chain (a loop) give Folder with *cause set.
OutputKind ClassifyOutput(const std::string& path, std::string* target, std::string* cause);

// The calls that put a file on disk for good; replaceable, so that tests can watch them.
struct DiskCalls {
  int (*fsync)(int fd) = ::fsync;
  int (*rename)(const char* from, const char* to) = std::rename;
};

class OutputFile {
 public:
  explicit OutputFile(const DiskCalls& calls = {}) : calls_(calls) {}
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // A file's temporary name, .NAME.shadowfx in the target's folder, is the same for every
  // run that writes it, and a run holds a lock on it (an open file description lock) for as
  // long as it writes, which ends with its process. Taken: this output's now, for Open, what
  // a dead run left there to be replaced; Busy: another live run is writing the output;
  // NotShared: not a file, or the name cannot be had (Open then takes one of its own).
  enum class Claim { Taken, Busy, NotShared };
  Claim ClaimFile(const std::string& path);

  // False with *cause set when the target cannot be written. A FIFO is waited on until it
  // has a reader, asking stopped (when given) how long to go on waiting; with stopped,
  // writes to a pipe, FIFO or socket wait for room the same way and fail with EINTR once
  // it says stop, so that a reader that stops reading cannot hold the program.
  bool Open(const std::string& path, std::string* cause, const std::function<bool()>& stopped = {});
  std::FILE* stream() const { return stream_; }
  OutputKind kind() const { return kind_; }
  // Flushes everything to its destination (to disk and renamed, for a file); on failure
  // nothing new is left under the final name.
  bool Commit(std::string* cause);
  // Removes the temporary file, the claimed one too.
  void Discard();

 private:
  void DropFile();  // the stream and its temporary file, not the claim
  DiskCalls calls_;
  std::string target_;
  std::string tempPath_;
  OutputKind kind_ = OutputKind::NewFile;
  std::FILE* stream_ = nullptr;
  int claimedFd_ = -1;  // ClaimFile's, until Open takes it
  std::string claimedPath_;
  std::string claimedTarget_;
};

// Removes what a dead run left under path's shared temporary name; a live run's is kept.
void RemoveStaleTemporary(const std::string& path);

// True when both name the same file, or would once the first is created.
bool IsSameFile(const std::string& a, const std::string& b);

// True for "-" and for a path that names the file standard output is ("/dev/stdout"), where
// status lines would land in the image.
bool IsStandardOutput(const std::string& path);
// True for a character device that is a terminal.
bool IsTerminal(const std::string& path);
// Why one PNG must not be written to path, or empty: a terminal would show it as garbage,
// and a file named for another format (s.jpg), or for none, would hide what it holds.
std::string OutputRefusal(const std::string& path);

}  // namespace shadowfx
