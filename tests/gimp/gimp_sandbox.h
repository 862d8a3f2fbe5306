// GIMP run for a test: a fresh folder holding its HOME, XDG folders and temporary files,
// with the plug-in installed by the install script, and commands run under a timeout with
// their output in a log.
#pragma once

#include <string>

namespace gimp_test {

class GimpSandbox {
 public:
  // Empties and makes dir; false with *error set.
  bool Make(const std::string& dir, std::string* error);
  // Runs scripts/install-gimp.sh for the build tree into this HOME.
  bool InstallPlugin(std::string* error);
  // Runs command in dir with this HOME, output and errors appended to log; the exit status.
  int Run(const std::string& command, const std::string& log, const std::string& extraEnv = {}) const;
  // gimp-console in batch mode over the given -b commands (each already a Scheme text).
  int RunBatch(const std::string& commands, const std::string& log, int seconds) const;
  // The shell line that Run runs, for a Background process, and the gimp-console command
  // that RunBatch runs.
  std::string Line(const std::string& command, const std::string& log,
                   const std::string& extraEnv = {}) const;
  std::string BatchCommand(const std::string& commands, int seconds) const;
  const std::string& dir() const { return dir_; }
  std::string PluginFolder() const;

 private:
  std::string dir_;
};

// A process started in the background through the shell; stopped and reaped on Stop or
// destruction.
class Background {
 public:
  explicit Background(const std::string& line);
  ~Background() { Stop(); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  bool started() const { return pid_ > 0; }
  // True once the process has ended by itself, with its exit status in *status.
  bool Ended(int* status);
  void Stop();

 private:
  int pid_ = -1;
};

// A shell word holding text as it is.
std::string ShellQuote(const std::string& text);
// A Scheme string literal holding text.
std::string SchemeString(const std::string& text);
std::string ReadText(const std::string& path);

}  // namespace gimp_test
