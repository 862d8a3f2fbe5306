#include "tests/gegl/script_fu_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <vector>

namespace testgegl {
namespace {

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The process group of the process at /proc/pid (field 5 of its stat line), or -1.
long GroupOf(const std::filesystem::path& proc) {
  const std::string stat = ReadFile(proc / "stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  long parent = 0, group = -1;
  rest >> state >> parent >> group;
  return group;
}

// The processes: /proc's folders named by a number.
std::vector<std::filesystem::path> Processes() {
  std::vector<std::filesystem::path> all;
  std::error_code ec;
  for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) all.push_back(e.path());
  }
  return all;
}

}  // namespace

int ScriptFuPort(const std::string& marker) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // GIMP's process (its command line names the test's folder) leads its group; the server
  // is a plug-in it started, in the same group.
  std::set<long> groups;
  const std::vector<fs::path> processes = Processes();
  for (const fs::path& p : processes) {
    const std::string cmdline = ReadFile(p / "cmdline");
    if (cmdline.find(marker) != std::string::npos && cmdline.find("script-fu-server") != std::string::npos)
      groups.insert(GroupOf(p));
  }
  std::set<std::string> sockets;
  for (const fs::path& p : processes) {
    if (groups.count(GroupOf(p)) == 0) continue;
    for (const fs::directory_entry& fd : fs::directory_iterator(p / "fd", ec)) {
      const std::string target = fs::read_symlink(fd.path(), ec).string();
      if (!ec && target.rfind("socket:[", 0) == 0) sockets.insert(target.substr(8, target.size() - 9));
    }
  }
  // Listening (state 0A) on 127.0.0.1 (0100007F) through one of those sockets.
  std::istringstream table(ReadFile("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state == "0A" && local.rfind("0100007F:", 0) == 0 && sockets.count(inode) != 0)
      return int(std::stoul(local.substr(9), nullptr, 16));
  }
  return 0;
}

bool ScriptFu(int port, const std::string& command, std::string* result, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    *result = "no socket";
    return false;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The server's request: 'G', the length in two bytes, the command.
  std::string request = "G";
  request += char(command.size() >> 8);
  request += char(command.size() & 0xff);
  request += command;
  bool ok = connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
            send(s, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
  // Its answer: 'G', 0 for success, the length in two bytes, the text.
  std::string answer;
  size_t want = 4;
  while (ok && answer.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{s, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) {
      ok = false;
      break;
    }
    char buffer[4096];
    const ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) {
      ok = false;
      break;
    }
    answer.append(buffer, size_t(n));
    if (answer.size() >= 4) want = 4 + (size_t(uint8_t(answer[2])) << 8 | size_t(uint8_t(answer[3])));
  }
  close(s);
  if (!ok) {
    *result = "no answer from the Script-Fu server on port " + std::to_string(port);
    return false;
  }
  *result = answer.substr(4, want - 4);
  return answer[1] == 0;
}

}  // namespace testgegl
