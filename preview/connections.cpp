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
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace shadowfx {
namespace {

using Clock = std::chrono::steady_clock;

// A refused client gets this long to take its answer before the socket closes.
constexpr std::chrono::milliseconds kLinger{1000};
constexpr size_t kReadChunk = 16 << 10;

struct Conn {
  int fd = -1;
  std::string in;       // read and not yet used
  size_t scanned = 0;   // of in, searched for the head's end
  size_t lines = 0;     // line ends in what was scanned
  bool started = false; // a request's first byte came
  bool draining = false;  // refused: what comes is dropped until the client closes
  int served = 0;
  Clock::time_point since;     // when the current wait began, for eviction
  Clock::time_point deadline;  // for the head, the next request or the linger
};

void CloseFd(int fd) {
  if (fd >= 0) ::close(fd);
}

int Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return int(std::clamp<long long>(left, 0, 1000));
}

// Waits until fd is ready for events; false at the deadline or when stop is signalled.
bool WaitFor(int fd, short events, int stopFd, Clock::time_point deadline) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    const int n = ::poll(p, 2, Remaining(deadline));
    if (n < 0 && errno != EINTR) return false;
    if (p[1].revents != 0) return false;
    if (n > 0 && p[0].revents != 0) return true;
    if (Clock::now() >= deadline) return false;
  }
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

// One request's bytes for the HTTP library: the head already read, then the socket, each
// wait bounded by the request's deadline and cut short by a stop.
class ConnStream : public httplib::Stream {
 public:
  ConnStream(Conn& conn, int stopFd, Clock::time_point deadline, std::chrono::milliseconds writeStall)
      : conn_(conn), stopFd_(stopFd), deadline_(deadline), writeStall_(writeStall) {}

  bool is_readable() const override {
    return pos_ < conn_.in.size() || WaitFor(conn_.fd, POLLIN, stopFd_, deadline_);
  }
  bool is_writable() const override { return true; }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ < conn_.in.size()) {
      const size_t n = std::min(size, conn_.in.size() - pos_);
      std::memcpy(ptr, conn_.in.data() + pos_, n);
      pos_ += n;
      return ssize_t(n);
    }
    for (;;) {
      const ssize_t n = ::recv(conn_.fd, ptr, size, 0);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (!WaitFor(conn_.fd, POLLIN, stopFd_, deadline_)) return -1;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::send(conn_.fd, ptr + done, size - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += size_t(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // A client that takes nothing for this long is given up.
        if (!WaitFor(conn_.fd, POLLOUT, stopFd_, Clock::now() + writeStall_)) return -1;
      } else {
        return -1;
      }
    }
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

  // What came after the request (a pipelined next one).
  std::string Rest() const { return conn_.in.substr(std::min(pos_, conn_.in.size())); }

 private:
  Conn& conn_;
  const int stopFd_;
  const Clock::time_point deadline_;
  const std::chrono::milliseconds writeStall_;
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
  std::vector<std::unique_ptr<Conn>> returned;   // between requests, from the workers
  std::deque<std::unique_ptr<Conn>> queue;       // complete heads waiting for a worker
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

  enum class Head { Incomplete, Complete, TooLarge, TooManyLines };

  Head Scan(Conn& c) const {
    const size_t from = c.scanned >= 3 ? c.scanned - 3 : 0;
    const size_t end = c.in.find("\r\n\r\n", from);
    const size_t upTo = end == std::string::npos ? c.in.size() : end + 4;
    c.lines += size_t(std::count(c.in.begin() + long(c.scanned), c.in.begin() + long(upTo), '\n'));
    c.scanned = upTo;
    // The request line and the blank line that ends the head besides the headers.
    if (c.lines > limits.headers + 2) return Head::TooManyLines;
    if (upTo > limits.headBytes) return Head::TooLarge;
    return end == std::string::npos ? Head::Incomplete : Head::Complete;
  }

  void Refuse(Conn& c, int status, const std::string& message) {
    const std::string answer = refuse(status, message);
    [[maybe_unused]] const ssize_t n = ::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::shutdown(c.fd, SHUT_WR);
    c.draining = true;
    c.in.clear();
    c.deadline = Clock::now() + kLinger;
  }

  // What the head read so far calls for; false when the connection left the poller.
  bool Advance(std::unique_ptr<Conn>& c) {
    switch (Scan(*c)) {
      case Head::Incomplete:
        return true;
      case Head::TooManyLines:
        Refuse(*c, 431, "more than " + std::to_string(limits.headers) + " header lines");
        return true;
      case Head::TooLarge:
        Refuse(*c, 431, "request head larger than " + std::to_string(limits.headBytes >> 10) + " KB");
        return true;
      case Head::Complete:
        break;
    }
    {
      std::lock_guard lock(mutex);
      ++busy;
      queue.push_back(std::move(c));
    }
    work.notify_one();
    return false;
  }

  // False when the connection is done with. A few reads at a time, so that one client
  // sending without pause does not keep the others waiting.
  bool ReadFrom(std::unique_ptr<Conn>& c) {
    char buffer[kReadChunk];
    for (int reads = 0; reads < 4; ++reads) {
      const ssize_t n = ::recv(c->fd, buffer, sizeof buffer, 0);
      if (n == 0) return false;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      if (c->draining) continue;
      if (!c->started) {
        c->started = true;
        c->since = Clock::now();
        c->deadline = c->since + limits.headTime;
      }
      c->in.append(buffer, size_t(n));
      if (!Advance(c)) return true;
    }
    return true;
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
      // A pipelined request may be whole already.
      if (polled.back()->started && !Advance(polled.back())) polled.pop_back();
    }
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

  void Poll() {
    std::vector<pollfd> fds;
    for (;;) {
      TakeNew();
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
      }
      const Clock::time_point now = Clock::now();
      Clock::time_point next = now + std::chrono::seconds(1);
      for (std::unique_ptr<Conn>& c : polled) {
        if (now < c->deadline) {
          next = std::min(next, c->deadline);
          continue;
        }
        if (c->started && !c->draining) {
          Refuse(*c, 408, "the request took too long to arrive");
          next = std::min(next, c->deadline);
        } else {
          CloseFd(c->fd);
          c.reset();
        }
      }
      std::erase(polled, nullptr);
      fds.assign(1, pollfd{wakeFd, POLLIN, 0});
      fds.push_back({stopFd, POLLIN, 0});
      for (const std::unique_ptr<Conn>& c : polled) fds.push_back({c->fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), Remaining(next)) < 0 && errno != EINTR) break;
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
      if (fds[1].revents != 0) break;
      for (size_t i = 2; i < fds.size(); ++i) {
        std::unique_ptr<Conn>& c = polled[i - 2];
        if (fds[i].revents == 0) continue;
        if (!ReadFrom(c)) {
          CloseFd(c->fd);
          c.reset();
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
      bool keep = Serve(*c);
      while (keep && NextHeadSoon(*c)) keep = Serve(*c);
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

  // A client that asks again at once (a page while a control is dragged) is served by the
  // same worker, without a round through the poller; only a whole head is served so, and
  // anything else goes back to the poller.
  bool NextHeadSoon(Conn& c) {
    const Clock::time_point until = Clock::now() + limits.followUp;
    for (;;) {
      if (c.started) {
        const Head head = Scan(c);
        if (head != Head::Incomplete) return head == Head::Complete;
      }
      if (!WaitFor(c.fd, POLLIN, stopFd, until)) return false;
      char buffer[kReadChunk];
      const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      // The poller sees the end or the error too.
      if (n <= 0) return false;
      if (!c.started) {
        c.started = true;
        c.since = Clock::now();
        c.deadline = c.since + limits.headTime;
      }
      c.in.append(buffer, size_t(n));
    }
  }

  // One request; true when the connection waits for another.
  bool Serve(Conn& c) {
    const Clock::time_point start = Clock::now();
    ConnStream stream(c, stopFd, start + limits.headTime, limits.writeStall);
    const bool last = ++c.served >= limits.requestsPerConnection;
    bool close = false;
    const bool ok = run(stream, last, &close);
    if (!ok || close || last) return false;
    c.in = stream.Rest();
    c.scanned = c.lines = 0;
    c.started = !c.in.empty();
    c.since = Clock::now();
    c.deadline = c.since + (c.started ? limits.headTime : limits.idleTime);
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
