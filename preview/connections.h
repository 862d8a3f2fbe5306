// The server's connections, apart from its threads: one thread holds every connection while
// it is idle, sending a request or taking an answer. A request's head and its body are read
// there, bounded in size, in header lines and in time; only a whole request takes one of the
// workers, which runs it through the HTTP library and hands back what the client has not
// taken yet. No worker waits on a client: slow or silent clients cost a socket, never a
// worker, and a stop closes every connection at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace httplib {
class Stream;
}

namespace shadowfx {

struct ConnectionLimits {
  size_t headBytes = 64 << 10;   // request line and headers together
  size_t headerLine = 8 << 10;   // one header line, with its end
  size_t headers = 100;          // header lines of one request
  size_t bodyBytes = 1024;       // a request's body (Content-Length)
  std::chrono::milliseconds headTime{10000};  // from a request's first byte to its body's end
  std::chrono::milliseconds idleTime{5000};   // waiting for the next request
  std::chrono::milliseconds writeStall{5000}; // an answer the client takes nothing of
  size_t connections = 512;     // open at once; the longest idle go first
  int workers = 32;
  int requestsPerConnection = 100;
};

class Connections {
 public:
  // Runs one whole request read from stream and writes its answer to it; false, or *close
  // set, ends the connection. last: the connection's last request (its answer says so).
  using Runner = std::function<bool(httplib::Stream& stream, bool last, bool* close)>;
  // The whole answer, headers and body, that refuses a request before it reached a worker.
  using Refusal = std::function<std::string(int status, const std::string& message)>;

  Connections(const ConnectionLimits& limits, Runner run, Refusal refuse);
  ~Connections();
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // Starts the threads; false once Stop was called.
  bool Start();
  // A socket just accepted; it is this object's from now on.
  void Adopt(int fd);
  // Closes every connection and ends the threads; from any thread, any number of times.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace shadowfx
