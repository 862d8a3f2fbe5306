#include "preview/connections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace shadowfx {
namespace {

using Clock = std::chrono::steady_clock;

// A client answered for the last time gets this long to take the answer before the socket
// closes.
constexpr std::chrono::milliseconds kLinger{1000};
constexpr size_t kReadChunk = 16 << 10;

enum class State {
  Idle,      // between requests
  Head,      // a request's head is coming
  Body,      // its body is coming
  Serving,   // with a worker or waiting for one
  Writing,   // an answer not yet taken whole
  Draining,  // answered for the last time: what comes is dropped until the client closes
};

// What the head of the request under way says about its body.
struct HeadSeen {
  size_t lines = 0;  // the request line and the headers
  size_t contentLength = 0;
  int lengths = 0;           // Content-Length lines
  bool badLength = false;    // one that is not a whole number
  bool transferCoded = false;
};

struct Conn {
  int fd = -1;
  State state = State::Idle;
  std::string in;      // read and not yet used
  size_t scanned = 0;  // of in: the head's lines looked at
  HeadSeen head;
  size_t requestEnd = 0;  // the whole request's size, head and body, once its head is whole
  std::string out;        // the answer
  size_t sent = 0;        // of out
  bool closeAfter = false;  // the connection ends once out is sent
  int served = 0;
  Clock::time_point since;     // when the current wait began, for eviction
  Clock::time_point deadline;  // of the current wait
};

void CloseFd(int fd) {
  if (fd >= 0) ::close(fd);
}

bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

void NoteHeader(std::string_view line, HeadSeen* head) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = Trim(line.substr(colon + 1));
  if (SameNoCase(name, "Transfer-Encoding")) head->transferCoded = true;
  if (!SameNoCase(name, "Content-Length")) return;
  ++head->lengths;
  // More digits than this is more than any limit.
  head->badLength = head->badLength || value.empty() || value.size() > 18 ||
                    !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!head->badLength) head->contentLength = std::stoull(std::string(value));
}

std::string Address(const sockaddr_storage& a, int* port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    *port = ntohs(v6.sin6_port);
  } else if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    *port = ntohs(v4.sin_port);
  }
  return text;
}

// One whole request for the HTTP library, read from what the poller read, and its answer,
// sent as far as the socket takes it at once; the rest is the poller's to send. The library
// reads nothing past the request, whatever it makes of the body.
class ConnStream : public httplib::Stream {
 public:
  explicit ConnStream(Conn& conn) : conn_(conn) {}

  bool is_readable() const override { return pos_ < conn_.requestEnd; }
  bool is_writable() const override { return true; }

  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, conn_.requestEnd - pos_);
    std::memcpy(ptr, conn_.in.data() + pos_, n);
    pos_ += n;
    return ssize_t(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (conn_.out.empty() && done < size) {
      const ssize_t n = ::send(conn_.fd, ptr + done, size - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += size_t(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        return -1;
      }
    }
    conn_.out.append(ptr + done, size - done);
    return ssize_t(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    port = 0;
    ip = ::getpeername(conn_.fd, reinterpret_cast<sockaddr*>(&a), &length) == 0 ? Address(a, &port) : "";
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    port = 0;
    ip = ::getsockname(conn_.fd, reinterpret_cast<sockaddr*>(&a), &length) == 0 ? Address(a, &port) : "";
  }
  socket_t socket() const override { return conn_.fd; }

 private:
  Conn& conn_;
  size_t pos_ = 0;
};

}  // namespace

struct Connections::Impl {
  const ConnectionLimits limits;
  const Runner run;
  const Refusal refuse;
  const int stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);  // never drained once signalled
  const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);  // new work for the poller

  std::mutex life;
  bool stopped = false;
  std::vector<std::thread> threads;

  std::mutex mutex;
  std::condition_variable work;
  std::vector<int> adopted;                      // accepted, not yet seen by the poller
  std::vector<std::unique_ptr<Conn>> returned;   // served, from the workers
  std::deque<std::unique_ptr<Conn>> queue;       // whole requests waiting for a worker
  bool stopping = false;
  std::atomic<size_t> busy{0};  // connections in the queue or with a worker

  std::vector<std::unique_ptr<Conn>> polled;  // the poller's own

  Impl(const ConnectionLimits& l, Runner r, Refusal f) : limits(l), run(std::move(r)), refuse(std::move(f)) {}
  ~Impl() {
    CloseFd(stopFd);
    CloseFd(wakeFd);
  }

  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
  }

  // The connection's last answer; the poller sends it.
  static void Refuse(Conn& c, const std::string& answer) {
    c.out = answer;
    c.sent = 0;
    c.closeAfter = true;
    c.in.clear();
    c.state = State::Writing;
  }
  void Refuse(Conn& c, int status, const std::string& message) const {
    Refuse(c, refuse(status, message));
    c.deadline = Clock::now() + limits.writeStall;
  }

  // A request's first byte came.
  void Begin(Conn& c) const {
    c.state = State::Head;
    c.scanned = 0;
    c.head = HeadSeen{};
    c.since = Clock::now();
    c.deadline = c.since + limits.headTime;
  }

  // The head's lines that came since the last look; at its end, what its body is.
  void ScanHead(Conn& c) const {
    for (;;) {
      const size_t end = c.in.find('\n', c.scanned);
      if (end == std::string::npos) break;
      const size_t start = c.scanned;
      c.scanned = end + 1;
      std::string_view line(c.in.data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty() && c.head.lines == 0) {
        // Empty lines before a request are passed over.
        c.in.erase(0, c.scanned);
        c.scanned = 0;
        continue;
      }
      if (c.scanned > limits.headBytes)
        return Refuse(c, 431, "request head larger than " + std::to_string(limits.headBytes >> 10) + " KB");
      if (line.empty()) return HeadEnds(c);
      if (c.head.lines > 0 && end + 1 - start > limits.headerLine)
        return Refuse(c, 431, "a header line longer than " + std::to_string(limits.headerLine >> 10) + " KB");
      // The request line besides the headers.
      if (++c.head.lines > limits.headers + 1)
        return Refuse(c, 431, "more than " + std::to_string(limits.headers) + " header lines");
      if (c.head.lines > 1) NoteHeader(line, &c.head);
    }
    // The line under way is refused as soon as it is too long.
    if (c.head.lines > 0 && c.in.size() - c.scanned > limits.headerLine)
      return Refuse(c, 431, "a header line longer than " + std::to_string(limits.headerLine >> 10) + " KB");
    if (c.in.size() > limits.headBytes)
      return Refuse(c, 431, "request head larger than " + std::to_string(limits.headBytes >> 10) + " KB");
  }

  void HeadEnds(Conn& c) const {
    if (c.head.transferCoded) return Refuse(c, 411, "a request body must come with its Content-Length");
    if (c.head.badLength || c.head.lengths > 1) return Refuse(c, 400, "Content-Length must be one whole number");
    if (c.head.contentLength > limits.bodyBytes)
      return Refuse(c, 413, "a request body may be " + std::to_string(limits.bodyBytes) + " bytes at most");
    c.requestEnd = c.scanned + c.head.contentLength;
    c.state = State::Body;
  }

  // Sends what the socket takes of the answer; false when the connection is to be closed.
  bool Flush(Conn& c) const {
    while (c.sent < c.out.size()) {
      const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
      if (n > 0) {
        c.sent += size_t(n);
        c.deadline = Clock::now() + limits.writeStall;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return true;
      } else {
        return false;
      }
    }
    std::string().swap(c.out);
    c.sent = 0;
    c.since = Clock::now();
    if (c.closeAfter) {
      ::shutdown(c.fd, SHUT_WR);
      c.in.clear();
      c.state = State::Draining;
      c.deadline = c.since + kLinger;
    } else {
      c.state = State::Idle;
      c.deadline = c.since + limits.idleTime;
    }
    return true;
  }

  void Close(std::unique_ptr<Conn>& c) {
    CloseFd(c->fd);
    c.reset();
  }

  // Takes the connection as far as what it read and its socket allow: to a worker when its
  // request is whole (c is then null), closed (null too), or left waiting.
  void Step(std::unique_ptr<Conn>& c) {
    for (;;) {
      switch (c->state) {
        case State::Idle:
          if (c->in.empty()) return;
          Begin(*c);
          break;
        case State::Head:
          ScanHead(*c);
          if (c->state == State::Head) return;
          break;
        case State::Body:
          if (c->in.size() < c->requestEnd) return;
          c->state = State::Serving;
          {
            std::lock_guard lock(mutex);
            ++busy;
            queue.push_back(std::move(c));
          }
          work.notify_one();
          return;
        case State::Writing:
          if (!Flush(*c)) return Close(c);
          if (c->state == State::Writing) return;
          break;
        case State::Draining:
          c->in.clear();
          return;
        case State::Serving:
          return;
      }
    }
  }

  // A few reads at a time, so that one client sending without pause does not keep the
  // others waiting.
  void ReadFrom(std::unique_ptr<Conn>& c) {
    char buffer[kReadChunk];
    for (int reads = 0; reads < 4 && c && c->state != State::Writing && c->state != State::Serving; ++reads) {
      const ssize_t n = ::recv(c->fd, buffer, sizeof buffer, 0);
      if (n == 0) return Close(c);
      if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Close(c);
        return;
      }
      if (c->state == State::Draining) continue;
      c->in.append(buffer, size_t(n));
      Step(c);
    }
  }

  // Room for one more: the connection waiting longest goes.
  void MakeRoom() {
    while (!polled.empty() && polled.size() + busy >= limits.connections) {
      auto oldest = std::min_element(polled.begin(), polled.end(),
                                     [](const auto& a, const auto& b) { return a->since < b->since; });
      CloseFd((*oldest)->fd);
      polled.erase(oldest);
    }
  }

  void TakeNew() {
    std::vector<int> fds;
    std::vector<std::unique_ptr<Conn>> back;
    {
      std::lock_guard lock(mutex);
      fds.swap(adopted);
      back.swap(returned);
    }
    const Clock::time_point now = Clock::now();
    for (std::unique_ptr<Conn>& c : back) {
      polled.push_back(std::move(c));
      // Its answer may be sent, and a request that came behind it be whole, already.
      Step(polled.back());
    }
    std::erase(polled, nullptr);
    for (int fd : fds) {
      MakeRoom();
      if (polled.size() + busy >= limits.connections) {
        CloseFd(fd);
        continue;
      }
      auto c = std::make_unique<Conn>();
      c->fd = fd;
      c->since = now;
      c->deadline = now + limits.idleTime;
      polled.push_back(std::move(c));
    }
  }

  // Deadlines passed; when the next one is, -1 for none.
  int Expire() {
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next;
    for (std::unique_ptr<Conn>& c : polled) {
      if (now >= c->deadline) {
        if (c->state == State::Head || c->state == State::Body) {
          Refuse(*c, 408, "the request took too long to arrive");
          Step(c);
        } else {
          Close(c);
        }
      }
      if (c && (!next || c->deadline < *next)) next = c->deadline;
    }
    std::erase(polled, nullptr);
    if (!next) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return int(std::clamp<long long>(left, 0, INT_MAX));
  }

  void Poll() {
    std::vector<pollfd> fds;
    for (;;) {
      TakeNew();
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
      }
      const int wait = Expire();
      fds.assign(1, pollfd{wakeFd, POLLIN, 0});
      fds.push_back({stopFd, POLLIN, 0});
      for (const std::unique_ptr<Conn>& c : polled)
        fds.push_back({c->fd, short(c->state == State::Writing ? POLLOUT : POLLIN), 0});
      if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) break;
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
      if (fds[1].revents != 0) break;
      for (size_t i = 2; i < fds.size(); ++i) {
        std::unique_ptr<Conn>& c = polled[i - 2];
        if (fds[i].revents == 0) continue;
        if (c->state == State::Writing) {
          Step(c);
        } else {
          ReadFrom(c);
        }
      }
      std::erase(polled, nullptr);
    }
    for (const std::unique_ptr<Conn>& c : polled) CloseFd(c->fd);
    polled.clear();
  }

  void Work() {
    for (;;) {
      std::unique_ptr<Conn> c;
      {
        std::unique_lock lock(mutex);
        work.wait(lock, [&] { return stopping || !queue.empty(); });
        if (stopping) return;
        c = std::move(queue.front());
        queue.pop_front();
      }
      const bool keep = Serve(*c);
      {
        std::lock_guard lock(mutex);
        --busy;
        if (keep && !stopping) {
          returned.push_back(std::move(c));
          Wake();
          continue;
        }
      }
      CloseFd(c->fd);
    }
  }

  // One whole request; false when the connection is to be closed at once.
  bool Serve(Conn& c) {
    ConnStream stream(c);
    const bool last = ++c.served >= limits.requestsPerConnection;
    bool close = false;
    if (!run(stream, last, &close)) return false;
    c.in.erase(0, c.requestEnd);
    c.requestEnd = 0;
    c.closeAfter = close || last;
    c.since = Clock::now();
    // The poller sends the rest, and takes the next request.
    c.state = c.sent < c.out.size() || c.closeAfter ? State::Writing : State::Idle;
    c.deadline = c.since + (c.state == State::Writing ? limits.writeStall : limits.idleTime);
    return true;
  }
};

Connections::Connections(const ConnectionLimits& limits, Runner run, Refusal refuse)
    : impl_(std::make_unique<Impl>(limits, std::move(run), std::move(refuse))) {}

Connections::~Connections() { Stop(); }

bool Connections::Start() {
  Impl& s = *impl_;
  std::lock_guard lock(s.life);
  if (s.stopped || s.stopFd < 0 || s.wakeFd < 0) return false;
  if (!s.threads.empty()) return true;
  s.threads.emplace_back([&s] { s.Poll(); });
  for (int i = 0; i < s.limits.workers; ++i) s.threads.emplace_back([&s] { s.Work(); });
  return true;
}

void Connections::Adopt(int fd) {
  Impl& s = *impl_;
  const int flags = ::fcntl(fd, F_GETFL);
  const int one = 1;
  bool ok = flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
  // Headers and body go out as they are written, not held for the client's acknowledgement.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  {
    std::lock_guard lock(s.mutex);
    ok = ok && !s.stopping;
    if (ok) s.adopted.push_back(fd);
  }
  if (ok) {
    s.Wake();
  } else {
    CloseFd(fd);
  }
}

void Connections::Stop() {
  Impl& s = *impl_;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(s.life);
    s.stopped = true;
    threads.swap(s.threads);
  }
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(s.stopFd, &one, sizeof one);
  s.work.notify_all();
  for (std::thread& t : threads) t.join();
  std::lock_guard lock(s.mutex);
  for (int fd : s.adopted) CloseFd(fd);
  for (const std::unique_ptr<Conn>& c : s.returned) CloseFd(c->fd);
  for (const std::unique_ptr<Conn>& c : s.queue) CloseFd(c->fd);
  s.adopted.clear();
  s.returned.clear();
  s.queue.clear();
}

}  // namespace shadowfx
