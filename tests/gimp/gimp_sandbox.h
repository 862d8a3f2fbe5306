// GIMP run for a test: a folder of its own, new for every run, holding its HOME, XDG
// folders and temporary files, with the plug-in installed by the install script. Every
// command runs in a process group of its own under a deadline, and nothing it started
// outlives it: two runs, of one test or of two clones, never share a file or a process.
#pragma once

#include <string>

namespace gimp_test {

class GimpSandbox {
 public:
  GimpSandbox() = default;
  // Removes the folder when the test passed; a failed one is kept for its logs.
  ~GimpSandbox();
  GimpSandbox(const GimpSandbox&) = delete;
  GimpSandbox& operator=(const GimpSandbox&) = delete;

  // Makes a new folder named prefix-XXXXXX; false with *error set.
  bool Make(const std::string& prefix, std::string* error);
  // Makes *copy as Make does, its HOME a copy of this HOME with the times kept, so that
  // GIMP's plug-in registry there still matches the files.
  bool CopyTo(const std::string& prefix, GimpSandbox* copy, std::string* error) const;
  // Runs scripts/install-gimp.sh for the build tree into this HOME.
  bool InstallPlugin(std::string* error);
  // Runs command in dir with this HOME, output and errors appended to log; the exit
  // status, or 124 when it was stopped at the deadline.
  int Run(const std::string& command, const std::string& log, const std::string& extraEnv = {},
          int seconds = 120) const;
  // gimp-console in batch mode over the given -b commands (each already a Scheme text).
  int RunBatch(const std::string& commands, const std::string& log, int seconds) const;
  // The shell line that Run runs, for a Process, and the gimp-console command that
  // RunBatch runs.
  std::string Line(const std::string& command, const std::string& log,
                   const std::string& extraEnv = {}) const;
  std::string BatchCommand(const std::string& commands) const;
  const std::string& dir() const { return dir_; }
  std::string PluginFolder() const;

 private:
  std::string dir_;
};

// A shell line run in a process group of its own, which ends with the test's process at
// the latest. Once the shell's process has ended, whatever else is left in its group is
// killed, so that nothing it started runs on into the next step.
class Process {
 public:
  explicit Process(const std::string& line);
  ~Process() { Stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool started() const { return pid_ > 0; }
  // True once the process has ended by itself, with its exit status in *status.
  bool Ended(int* status);
  // The exit status, or 124 after stopping it at the deadline.
  int Wait(int seconds);
  // Asks the group to end, kills it after a few seconds, and reaps the process.
  void Stop();

 private:
  int Reap();
  int pid_ = -1;
};

// A shell word holding text as it is.
std::string ShellQuote(const std::string& text);
// A Scheme string literal holding text.
std::string SchemeString(const std::string& text);
std::string ReadText(const std::string& path);

}  // namespace gimp_test
