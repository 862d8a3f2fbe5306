#include "gimp_sandbox.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace gimp_test {

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string SchemeString(const std::string& text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s + "\"";
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool GimpSandbox::Make(const std::string& dir, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all(dir, ec);
  // GIMP saves its gradients into the folder on quit and complains when it is missing.
  for (const char* sub : {"home/.config/GIMP/2.10/gradients", "home/.cache", "home/.local/share", "tmp"}) {
    fs::create_directories(fs::path(dir) / sub, ec);
    if (ec) {
      *error = dir + ": " + ec.message();
      return false;
    }
  }
  dir_ = dir;
  return true;
}

std::string GimpSandbox::PluginFolder() const {
  return dir_ + "/home/.config/GIMP/2.10/plug-ins/shadowfx-gimp";
}

std::string GimpSandbox::Line(const std::string& command, const std::string& log,
                              const std::string& extraEnv) const {
  const std::string home = dir_ + "/home";
  return "cd " + ShellQuote(dir_) + " && exec env -u GIMP2_DIRECTORY -u DISPLAY -u SESSION_MANAGER" +
      " HOME=" + ShellQuote(home) + " XDG_CONFIG_HOME=" + ShellQuote(home + "/.config") +
      " XDG_CACHE_HOME=" + ShellQuote(home + "/.cache") +
      " XDG_DATA_HOME=" + ShellQuote(home + "/.local/share") +
      " XDG_RUNTIME_DIR=" + ShellQuote(dir_ + "/tmp") + " TMPDIR=" + ShellQuote(dir_ + "/tmp") +
      " " + extraEnv + " " + command + " >>" + ShellQuote(log) + " 2>&1";
}

int GimpSandbox::Run(const std::string& command, const std::string& log,
                     const std::string& extraEnv) const {
  const int status = std::system(Line(command, log, extraEnv).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

bool GimpSandbox::InstallPlugin(std::string* error) {
  const std::string log = dir_ + "/install.log";
  if (Run(ShellQuote(SHADOWFX_SOURCE_DIR "/scripts/install-gimp.sh") + " " +
              ShellQuote(SHADOWFX_BINARY_DIR),
          log) != 0) {
    *error = "install-gimp.sh failed: " + ReadText(log);
    return false;
  }
  return true;
}

std::string GimpSandbox::BatchCommand(const std::string& commands, int seconds) const {
  // -d and -f: no brushes, patterns or fonts, which these runs never use.
  return "timeout " + std::to_string(seconds) + " " + ShellQuote(SHADOWFX_GIMP_CONSOLE) +
         " -i -d -f -n " + commands;
}

int GimpSandbox::RunBatch(const std::string& commands, const std::string& log,
                          int seconds) const {
  return Run(BatchCommand(commands, seconds), log);
}

Background::Background(const std::string& line) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_ = pid;
}

bool Background::Ended(int* status) {
  if (pid_ <= 0) return true;
  int raw = 0;
  if (waitpid(pid_, &raw, WNOHANG) != pid_) return false;
  pid_ = -1;
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
  return true;
}

void Background::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int raw = 0;
  waitpid(pid_, &raw, 0);
  pid_ = -1;
}

}  // namespace gimp_test
