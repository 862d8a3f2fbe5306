/*
 * Gives a test of GIMP its own folder and runs shell commands in it under a deadline. Make builds
 * the folder tree and sets dir_, from which the other members form their paths, so it has to
 * succeed first. Run wraps a command with Line, starts it as a Process and waits for it;
 * InstallPlugin, CopyTo and RunBatch go through Run. In Process, pid_ is both the child's pid and
 * its group's id, and both ways to end, by itself or by Stop, finish in Reap.
 */
#include "gimp_sandbox.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace gimp_test {
namespace {

using Clock = std::chrono::steady_clock;

// The test that owns the sandbox, or the suite whose set-up made it, has failed.
bool Failing() {
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  // Set-up code of a suite runs with no current test, so the suite is asked next, and outside both
  // the whole run.
  if (const testing::TestInfo* test = unit.current_test_info()) return test->result()->Failed();
  if (const testing::TestSuite* suite = unit.current_test_suite()) return suite->Failed();
  return unit.Failed();
}

}  // namespace

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the word, adds \' and opens it
  // again: it's becomes 'it'\''s'.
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
  // A file that cannot be opened gives an empty text, just as an empty file does.
  text << in.rdbuf();
  return text.str();
}

GimpSandbox::~GimpSandbox() {
  std::error_code ec;
  // dir_ is empty unless Make succeeded. The error_code form keeps a failed removal from throwing
  // out of the destructor.
  if (!dir_.empty() && !Failing()) std::filesystem::remove_all(dir_, ec);
}

bool GimpSandbox::Make(const std::string& prefix, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(fs::path(prefix).parent_path(), ec);
  std::vector<char> name(prefix.begin(), prefix.end());
  for (char c : std::string("-XXXXXX")) name.push_back(c);
  // mkdtemp writes the final name over the X's, so it needs a writable buffer that ends in a null.
  name.push_back('\0');
  if (ec || mkdtemp(name.data()) == nullptr) {
    *error = prefix + ": cannot make a folder";
    return false;
  }
  const std::string dir = name.data();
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

bool GimpSandbox::CopyTo(const std::string& prefix, GimpSandbox* copy, std::string* error) const {
  if (!copy->Make(prefix, error)) return false;
  const std::string log = copy->dir() + "/copy.log";
  // The target is relative because Line first changes into the copy's folder. The source ends in
  // /. so that the contents, hidden files included, land in the existing home and not in
  // home/home.
  if (copy->Run("cp -a " + ShellQuote(dir_ + "/home/.") + " home/", log) != 0) {
    *error = "cannot copy " + dir_ + "/home: " + ReadText(log);
    return false;
  }
  return true;
}

std::string GimpSandbox::PluginFolder() const {
  return dir_ + "/home/.config/GIMP/2.10/plug-ins/shadowfx-gimp";
}

// The cd comes first, so a relative log or dir_ would be looked up inside the sandbox: pass
// absolute paths. command and extraEnv go in unquoted, as shell text. exec puts the command in the
// shell's place, so command must be one simple command, and its exit status is the one Process
// sees.
std::string GimpSandbox::Line(const std::string& command, const std::string& log,
                              const std::string& extraEnv) const {
  const std::string home = dir_ + "/home";
  // Nothing of the user's session: no display, no session bus (which could start services
  // that outlive the run, or reach the user's own GIMP), no accessibility bridge.
  return "cd " + ShellQuote(dir_) + " && exec env -u GIMP2_DIRECTORY -u DISPLAY -u WAYLAND_DISPLAY" +
      " -u SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1" +
      " HOME=" + ShellQuote(home) + " XDG_CONFIG_HOME=" + ShellQuote(home + "/.config") +
      " XDG_CACHE_HOME=" + ShellQuote(home + "/.cache") +
      " XDG_DATA_HOME=" + ShellQuote(home + "/.local/share") +
      " XDG_RUNTIME_DIR=" + ShellQuote(dir_ + "/tmp") + " TMPDIR=" + ShellQuote(dir_ + "/tmp") +
      " " + extraEnv + " " + command + " >>" + ShellQuote(log) + " 2>&1 </dev/null";
}

int GimpSandbox::Run(const std::string& command, const std::string& log,
                     const std::string& extraEnv, int seconds) const {
  Process process(Line(command, log, extraEnv));
  return process.Wait(seconds);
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

std::string GimpSandbox::BatchCommand(const std::string& commands) const {
  // -d and -f: no brushes, patterns or fonts, which these runs never use.
  return ShellQuote(SHADOWFX_GIMP_CONSOLE) + " -i -d -f -n " + commands;
}

int GimpSandbox::RunBatch(const std::string& commands, const std::string& log,
                          int seconds) const {
  return Run(BatchCommand(commands), log, {}, seconds);
}

Process::Process(const std::string& line) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    // Killed with the test's process, even when that is killed itself.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would come; a changed parent pid
    // shows that case.
    if (getppid() != parent) _exit(127);
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec failed. _exit leaves the test's buffers and exit handlers, copied by
    // fork, alone.
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);  // either side may come first
  pid_ = pid;
}

bool Process::Ended(int* status) {
  if (pid_ <= 0) return true;
  // With WNOHANG, waitid returns 0 for a running child too; si_pid staying 0 is what tells it from
  // one that has ended.
  siginfo_t info{};
  // WNOWAIT: the process stays a zombie, so its pid, the group's id, cannot be reused
  // before Reap has killed the group.
  if (waitid(P_PID, pid_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0)
    return false;
  *status = Reap();
  return true;
}

int Process::Reap() {
  // Must come before waitpid, which frees the id. It also ends a leader that ignored SIGTERM, so
  // the wait below does not hang on it.
  kill(-pid_, SIGKILL);
  int raw = 0;
  const pid_t reaped = waitpid(pid_, &raw, 0);
  // Turns later calls of Ended and Stop, the destructor's included, into no-ops, so a reused id is
  // not signalled.
  pid_ = -1;
  // Death by any signal gives 128, whichever signal it was.
  return reaped > 0 && WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
}

int Process::Wait(int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  // The end is checked before the deadline, so a process that finished during the last sleep still
  // gives its own status and not 124.
  while (!Ended(&status)) {
    if (Clock::now() > deadline) {
      Stop();
      return 124;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

void Process::Stop() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  siginfo_t info{};
  // Only the leader is watched here; children that outlive it are killed by Reap.
  while (Clock::now() < deadline &&
         waitid(P_PID, pid_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Reap();
}

}  // namespace gimp_test
