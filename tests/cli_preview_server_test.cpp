// The preview's server in this process with the module linked in, so that the host under it
// can be made to fail: the client gets the module's message, and nothing is left behind.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "png/in_memory.h"
#include "png/png.h"
#include "preview/host_names.h"
#include "preview/renderer.h"
#include "preview/server.h"
#include "cli/sample_layer.h"
#include "module/host/commands.h"
#include "hostsim/module.h"
#include "hostsim/worker_pool.h"
#include "tests/support/cli_runner.h"
#include "tests/support/module_fixture.h"

namespace shadowfx {
namespace {

using namespace std::chrono_literals;

// Ends the test program when a wait that must end does not, rather than hanging the run.
class Watchdog {
 public:
  // The thread starts in the initialiser list and uses the lock, the condition variable and the
  // flag at once, so those three must be declared before it.
  explicit Watchdog(const char* what, std::chrono::seconds limit = 10s)
      : thread_([this, what, limit] {
          std::unique_lock lock(mutex_);
          // The predicate is tested before the first sleep, so a watchdog destroyed before its
          // thread gets here is not missed, and a spurious wake-up just waits on.
          if (!done_.wait_for(lock, limit, [this] { return over_; })) {
            std::fprintf(stderr, "watchdog: %s did not end within %lld s\n", what,
                         static_cast<long long>(limit.count()));
            // _Exit runs no destructors or exit handlers; a normal exit could block on the very
            // threads that are stuck.
            std::_Exit(1);
          }
        }) {}
  // Ending the scope is what calls the watchdog off. The join means the thread, which holds this
  // object's address, is gone before the members are.
  ~Watchdog() {
    {
      // The flag changes under the lock, so the change cannot fall between the thread's test of it
      // and its going to sleep, which would lose the notification.
      std::lock_guard lock(mutex_);
      over_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool over_ = false;
  std::thread thread_;
};

// A TCP connection to 127.0.0.1, closed when it goes. receiveBuffer: the socket's receive
// buffer, for a client that takes an answer slowly; 0 for the system's.
class Socket {
 public:
  explicit Socket(int port, int receiveBuffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)), connected_(other.connected_) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  bool connected() const { return connected_; }

  bool Send(const std::string& bytes) const {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  // What the server sends until it closes the connection, or until the wait runs out.
  std::string ReadToEnd(std::chrono::milliseconds wait = 5000ms) const {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return got;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return got;
      got.append(buffer, size_t(n));
    }
  }
  // One answer: its head and as much body as its Content-Length says, or what came before
  // the server closed or the wait ran out.
  std::string ReadReply(std::chrono::milliseconds wait = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const size_t split = pending_.find("\r\n\r\n");
      if (split != std::string::npos) {
        const std::string head = pending_.substr(0, split);
        const size_t at = head.find("\r\nContent-Length: ");
        const size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 18));
        if (pending_.size() >= split + 4 + length) {
          std::string reply = pending_.substr(0, split + 4 + length);
          pending_.erase(0, reply.size());
          return reply;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      char buffer[4096];
      ssize_t n = 0;
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0 || (n = ::recv(fd_, buffer, sizeof buffer, 0)) <= 0)
        return std::exchange(pending_, "");
      pending_.append(buffer, size_t(n));
    }
  }
  // Whether the server closed the connection within the wait.
  bool ClosedWithin(std::chrono::milliseconds wait) const {
    const auto end = std::chrono::steady_clock::now() + wait;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
    }
    return false;
  }
  // Whether the server's socket is gone (not only shut for writing) within the wait: a byte
  // sent then is answered with a reset.
  bool GoneWithin(std::chrono::milliseconds wait) const {
    const auto end = std::chrono::steady_clock::now() + wait;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
      if (::send(fd_, "x", 1, MSG_NOSIGNAL) < 0) return true;
      std::this_thread::sleep_for(100ms);
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0 && ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) < 0 && errno == ECONNRESET)
        return true;
    }
    return false;
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string pending_;  // read beyond the answers returned
};

// A layer whose PNG file does not shrink: its answer is larger than a socket holds.
RgbaImage NoiseLayer(int32_t width, int32_t height) {
  RgbaImage layer;
  layer.width = width;
  layer.height = height;
  layer.pixels.resize(size_t(width) * size_t(height) * 4);
  uint32_t state = 12345;
  for (uint8_t& byte : layer.pixels) {
    state = state * 1664525u + 1013904223u;
    byte = uint8_t(state >> 24);
  }
  return layer;
}

// The first line of a raw reply. With no line end in it, find gives npos and the whole text comes
// back, so an empty reply stays empty and fails the comparison.
std::string Status(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// Each test calls Serve, talks to the server over real connections, and calls End. End is needed
// before the fixture goes or Serve is called again: destroying or assigning over a thread that has
// not been joined ends the program.
class PreviewServerTest : public ::testing::Test {
 protected:
  // The hook gets the simulated host before a render, which is where tests count, hold or break
  // it. The admission callback is asked about a frame's size and can refuse it. Both may be empty.
  void Serve(PreviewRenderer::HostHook beforeRender, RgbaImage layer = MakeSampleLayer(60, 40),
             PreviewRenderer::FrameAdmission admit = {}, int threads = 1) {
    PreviewSite site;
    site.layerPath = "layer.png";
    // The size is copied into the site before the layer is moved into the renderer below.
    site.layerWidth = layer.width;
    site.layerHeight = layer.height;
    renderer = std::make_unique<PreviewRenderer>(*module, std::move(layer), threads,
                                                 std::move(beforeRender), std::move(admit));
    std::string cause;
    ASSERT_TRUE(renderer->Start(&cause)) << cause;
    server = std::make_unique<PreviewServer>(*renderer, site);
    // Port 0 lets the system pick a free one, and Bind writes the real number to port. Binding
    // here rather than on the serving thread means the port is known before a client needs it.
    ASSERT_TRUE(server->Bind("127.0.0.1", 0, &port, &cause)) << cause;
    // Run keeps its thread until the server is stopped, which leaves the test's own thread free to
    // be the client.
    serving = std::thread([this] { server->Run(); });
  }

  // Everything ends; false when the module left memory or string tables with the host.
  bool End(std::string* cause) {
    // The renderer stops first, which ends a render under way, so a client waiting on it can be
    // answered before the server goes. The verdict is kept while the server is stopped and its
    // thread joined, so a failed check still cleans up.
    const bool clean = renderer->Stop(cause);
    server->Stop();
    serving.join();
    return clean;
  }

  // A client of its own for each call, so several threads can call this at once. A request held
  // longer than ten seconds comes back as a false Result.
  httplib::Result Get(const std::string& target, const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    return client.Get(target.c_str(), headers);
  }

  // For requests written by hand on a Socket. The port belongs in it: the server answers 421 to a
  // Host it does not take as its own.
  std::string HostLine() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

  // The first render is held at its start until released, or until a newer request
  // stops it.
  void ServeHoldingTheFirst() {
    // The hook counts each render as it starts, so a count of 1 tells a test that the first is now
    // held. Later renders see a count above 1 and go straight on.
    Serve([this](hostsim::Host& host) {
      if (++renders > 1) return;
      while (!release && !host.StopRequested()) std::this_thread::sleep_for(1ms);
    });
  }
  // Has no limit of its own; the condition must be one that will come true.
  void WaitFor(const std::function<bool()>& condition) {
    while (!condition()) std::this_thread::sleep_for(1ms);
  }

  // Written by the hook while a render runs and read by the test's thread, hence atomic. A test
  // that serves more than once sets both back before each round.
  std::atomic<int> renders{0};
  std::atomic<bool> release{false};

  // Members are destroyed in reverse order, so the server goes before the renderer it refers to,
  // and the renderer before the module.
  std::unique_ptr<hostsim::Module> module = hostsim::Module::Linked(FilterMain, PluginDataEntryFunction);
  std::unique_ptr<PreviewRenderer> renderer;
  std::unique_ptr<PreviewServer> server;
  std::thread serving;
  int port = 0;
};

TEST_F(PreviewServerTest, AModuleFailureIsA500WithItsMessageAndTheNextRenderWorks) {
  // A local count that hides the fixture's, since this test's hook holds nothing.
  int renders = 0;
  // The first render's first handle is the blur's.
  Serve([&renders](hostsim::Host& host) {
    // The failure is set on the host of the first render alone, so the same request sent again
    // shows whether the failure left anything broken.
    if (++renders == 1) host.FailNth(hostsim::Callback::NewHandle, 1, 4);
  });
  const httplib::Result failed = Get("/api/render?blur=3");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(failed->body),
            (nlohmann::json{{"error",
                             "render failed: Not enough memory to create blur for Pixmere Layer "
                             "Effect."}}));

  const httplib::Result ok = Get("/api/render?blur=3");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  // The eight bytes that begin every PNG file.
  EXPECT_EQ(ok->body.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // One render for each request: the failed one was not tried again behind the client's back.
  EXPECT_EQ(renders, 2);
  std::string cause;
  EXPECT_TRUE(End(&cause)) << cause;
}

TEST_F(PreviewServerTest, AStopMidRenderAnswersTheClientAndLeavesNothingBehind) {
  // The render is held at its start until the stop has reached the host.
  std::atomic<bool> rendering{false};
  // The flag tells the test that the render has begun. The loop then holds it until the host is
  // told to stop, so the stop is certain to land in the middle.
  Serve([&rendering](hostsim::Host& host) {
    rendering = true;
    while (!host.StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  // Filled on the client's thread and read after its join. The check below covers both layers:
  // that a Result was stored, and that it holds a reply.
  std::optional<httplib::Result> reply;
  std::thread client([&] { reply.emplace(Get("/api/render?blur=3&save=1")); });
  while (!rendering) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string cause;
  // Called while the client is still waiting, so the 503 checked below must have been sent during
  // the stop.
  EXPECT_TRUE(End(&cause)) << cause;
  client.join();
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ((*reply)->status, 503);
  EXPECT_EQ(nlohmann::json::parse((*reply)->body), (nlohmann::json{{"error", "the server is stopping"}}));
}

TEST_F(PreviewServerTest, ASaveKeepsTheLayersOwnOffsetAsARenderDoes) {
  RgbaImage layer = MakeSampleLayer(60, 40);
  // One offset is positive and one negative, so a lost sign or swapped axes would show.
  layer.hasOffset = true;
  layer.offsetX = 7;
  layer.offsetY = -3;
  Serve({}, std::move(layer));
  const httplib::Result saved = Get("/api/render?blur=3&distance=10&save=1");
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->status, 200);
  PngReader reader;
  std::string cause;
  ASSERT_TRUE(reader.OpenMemory(saved->body.data(), saved->body.size(), &cause)) << cause;
  // The layer's corner sits at the frame's layer origin, so the file's offset puts the
  // frame's corner that far before the layer's own place.
  ASSERT_TRUE(reader.header().hasOffset);
  // Were the header to say 20, the file's offset would have to be 7 - 20 = -13: the frame begins
  // 20 pixels left of the layer, which itself sits at 7.
  EXPECT_EQ(reader.header().offsetX, 7 - std::stoi(saved->get_header_value("X-Layer-Origin-X")));
  EXPECT_EQ(reader.header().offsetY, -3 - std::stoi(saved->get_header_value("X-Layer-Origin-Y")));
  EXPECT_TRUE(End(&cause)) << cause;
}

// A full-size frame large enough for bands, on every core, is the file of one thread.
TEST_F(PreviewServerTest, AFrameInBandsIsTheFrameOfOneThread) {
  std::vector<std::string> bodies;
  // The server is started anew for each thread count. The body at index 0 is the single thread's
  // and serves as the reference.
  for (const int threads : {1, hostsim::HardwareThreads()}) {
    Serve({}, MakeSampleLayer(1200, 800), {}, threads);
    const httplib::Result r = Get("/api/render?blur=50&distance=5.4&intensity=100&view=composite");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    bodies.push_back(r->body);
    std::string cause;
    EXPECT_TRUE(End(&cause)) << cause;
  }
  // The encoded files are compared byte for byte. As a plain truth value, a mismatch does not
  // print two whole images.
  EXPECT_TRUE(bodies[0] == bodies[1]);
}

// The first request is held in its render while the second arrives. Equal page names stop the
// first with a 409; different names, or a missing one on either side, leave it to finish with a
// 200. The second is answered with 200 in each case.
TEST_F(PreviewServerTest, APreviewSupersedesOnlyTheSamePagesRequests) {
  struct Case {
    const char* first;
    const char* second;
    int firstStatus;
  } cases[] = {
      {"tab-a", "tab-b", 200}, {"tab-a", "tab-a", 409}, {"", "", 200}, {"tab-a", "", 200}, {"", "tab-a", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    // The fixture is the same for all rounds, so the count and the flag must be back at their
    // start before the hook runs again; with an old count the first render would not be held.
    renders = 0;
    release = false;
    ServeHoldingTheFirst();
    auto target = [](const char* page, int blur) {
      // An empty name leaves the parameter out altogether, which is what makes a request of no
      // page.
      return "/api/render?blur=" + std::to_string(blur) + (*page ? std::string("&page=") + page : "");
    };
    std::optional<httplib::Result> first, second;
    std::thread a([&] { first.emplace(Get(target(c.first, 3))); });
    // The second request must not go out before the first is rendering, or it would be chance
    // which came first.
    WaitFor([&] { return renders == 1; });
    std::atomic<bool> secondDone{false};
    std::thread b([&] {
      second.emplace(Get(target(c.second, 4)));
      secondDone = true;
    });
    // Waiting behind the first, or done at once when it stopped the first.
    WaitFor([&] { return renderer->Waiting() == 1 || secondDone; });
    // Lets a first render that was not stopped go on. For tab-a then tab-a it changes nothing: the
    // hook has already left its loop because the host was told to stop.
    release = true;
    a.join();
    b.join();
    ASSERT_TRUE(first && *first && second && *second);
    EXPECT_EQ((*first)->status, c.firstStatus);
    EXPECT_EQ((*second)->status, 200);
    std::string cause;
    EXPECT_TRUE(End(&cause)) << cause;
  }
}

TEST_F(PreviewServerTest, OnlyAFewRequestsOfNoPageWaitAndTheRestAreAskedToComeBack) {
  ServeHoldingTheFirst();
  std::vector<std::thread> clients;
  // One slot for each client thread, sized beforehand. Each thread writes its own element and the
  // vector does not grow, so no lock is needed; the joins come before the read.
  std::vector<int> statuses(5, 0);
  clients.emplace_back([&] { statuses[0] = Get("/api/render?page=held")->status; });
  WaitFor([&] { return renders == 1; });
  // The index is captured by value because the loop changes it while the threads start.
  for (int i = 1; i < 5; ++i) clients.emplace_back([&, i] { statuses[size_t(i)] = Get("/api/render")->status; });
  // The held render is not among the waiting: five clients, one rendering and four in the queue.
  // That fills the room for requests of no page, so the next is turned away at once.
  WaitFor([&] { return renderer->Waiting() == 4; });
  const httplib::Result busy = Get("/api/render");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->get_header_value("Retry-After"), "1");
  EXPECT_EQ(nlohmann::json::parse(busy->body), (nlohmann::json{{"error", "too many renders waiting; try again"}}));
  // A page's request still finds room.
  std::thread paged([&] { EXPECT_EQ(Get("/api/render?page=other")->status, 200); });
  // A fifth in the queue shows that the limit of four does not bind a request that names its page.
  WaitFor([&] { return renderer->Waiting() == 5; });
  release = true;
  for (std::thread& t : clients) t.join();
  paged.join();
  EXPECT_EQ(statuses, std::vector<int>(5, 200));
  std::string cause;
  EXPECT_TRUE(End(&cause)) << cause;
}

TEST_F(PreviewServerTest, AFramePastTheMemoryLimitIsRefusedBeforeItsPixelsExist) {
  std::vector<PreviewRenderer::FrameDemand> asked;
  Serve({}, MakeSampleLayer(60, 40),
        [&asked](const PreviewRenderer::FrameDemand& d, std::string* refusal) {
          asked.push_back(d);
          if (int64_t(d.frameWidth) * d.frameHeight <= 700) return true;
          *refusal = "more than the test allows";
          return false;
        });
  const httplib::Result refused = Get("/api/render?blur=3&view=composite");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 422);
  const nlohmann::json body = nlohmann::json::parse(refused->body);
  EXPECT_EQ(body.value("error", ""), "downsample: more than the test allows");
  EXPECT_EQ(body.value("parameter", ""), "downsample");
  ASSERT_GE(asked.size(), 1u);
  EXPECT_EQ(asked[0].layerWidth, 60);
  EXPECT_TRUE(asked[0].composite);
  // The smallest downsample whose frame fits is named: it renders, the one below does not.
  const int fits = body.value("fits", 0);
  ASSERT_GT(fits, 2) << refused->body;
  EXPECT_EQ(Get("/api/render?blur=3&view=composite&downsample=" + std::to_string(fits))->status, 200);
  EXPECT_EQ(Get("/api/render?blur=3&view=composite&downsample=" + std::to_string(fits - 1))->status, 422);
  asked.clear();

  const httplib::Result drafted = Get("/api/render?blur=3&downsample=4");
  ASSERT_TRUE(drafted);
  ASSERT_EQ(drafted->status, 200);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].layerWidth, 15);
  EXPECT_EQ(asked[0].layerHeight, 10);
  EXPECT_FALSE(asked[0].composite);
  // What was weighed is the frame that was rendered.
  EXPECT_EQ(std::to_string(asked[0].frameWidth), drafted->get_header_value("X-Frame-Width"));
  EXPECT_EQ(std::to_string(asked[0].frameHeight), drafted->get_header_value("X-Frame-Height"));
  std::string cause;
  EXPECT_TRUE(End(&cause)) << cause;
}

TEST_F(PreviewServerTest, HeadRendersNothingAndOtherSitesAreRefused) {
  Serve([this](hostsim::Host&) { ++renders; });
  httplib::Client client("127.0.0.1", port);
  // httplib passes a HEAD to the handlers of GET, so one that is not refused would cost a whole
  // render for a reply without a body.
  const httplib::Result head = client.Head("/api/render?blur=3");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 405);
  EXPECT_EQ(head->get_header_value("Allow"), "GET");
  EXPECT_EQ(renders, 0);

  struct Case {
    const char* site;  // Sec-Fetch-Site; empty: none sent
    int status;
  } cases[] = {{"", 200}, {"same-origin", 200}, {"none", 200}, {"cross-site", 403}, {"same-site", 403}};
  for (const Case& c : cases) {
    // A render, the page and the API, since the refusal must hold for each kind of target.
    for (const char* target : {"/api/render?blur=3", "/", "/api/effect"}) {
      SCOPED_TRACE(std::string(c.site) + " " + target);
      httplib::Headers headers;
      if (*c.site) headers.emplace("Sec-Fetch-Site", c.site);
      const httplib::Result reply = Get(target, headers);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, c.status);
      EXPECT_EQ(reply->get_header_value("Cross-Origin-Resource-Policy"), "same-origin");
    }
  }
  // Five values of the header were tried on the render target and two refused, which leaves three
  // renders; the HEAD added none.
  EXPECT_EQ(renders, 3);
  std::string cause;
  EXPECT_TRUE(End(&cause)) << cause;
}

TEST_F(PreviewServerTest, AFloodOfHeadersOrAnEndlessHeadIsRefusedAndTheServerGoesOn) {
  Serve({});
  // Two ways past the limits: here very many short headers, and below a single header of 70000
  // characters whose line does not end, which has to be refused while it is still being read.
  std::string flood = "GET /api/effect HTTP/1.1\r\n" + HostLine();
  for (int i = 0; i < 5000; ++i) flood += "X-" + std::to_string(i) + ": y\r\n";
  flood += "\r\n";
  const std::string endless = "GET /api/effect HTTP/1.1\r\n" + HostLine() + "X-Long: " + std::string(70000, 'a');
  for (const std::string& request : {flood, endless}) {
    Socket socket(port);
    ASSERT_TRUE(socket.connected());
    // The result is not checked, because the server may answer and close before it has taken all
    // the bytes.
    socket.Send(request);
    const std::string reply = socket.ReadToEnd();
    EXPECT_EQ(Status(reply), "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_NE(reply.find("\r\nCross-Origin-Resource-Policy: same-origin\r\n"), std::string::npos);
  }
  // At the limit, taken.
  std::string full = "GET /api/effect HTTP/1.1\r\n" + HostLine() + "Connection: close\r\n";
  // With Host and Connection these 98 make 100 headers. Connection: close makes the server hang up
  // after the reply, so ReadToEnd returns then and not at its time limit.
  for (int i = 0; i < 98; ++i) full += "X-" + std::to_string(i) + ": y\r\n";
  Socket socket(port);
  socket.Send(full + "\r\n");
  EXPECT_EQ(Status(socket.ReadToEnd()), "HTTP/1.1 200 OK");
  std::string cause;
  EXPECT_TRUE(End(&cause)) << cause;
}

TEST_F(PreviewServerTest, SlowAndSilentClientsHoldNoOneElseUpAndAStopClosesThem) {
  Serve({});
  std::vector<Socket> silent, slow;
  for (int i = 0; i < 200; ++i) silent.emplace_back(port);
  for (int i = 0; i < 40; ++i) slow.emplace_back(port);
  // Each slow client sends its request a byte at a time, a byte every 50 ms.
  const std::string request = "GET /api/effect HTTP/1.1\r\n" + HostLine() + "\r\n";
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    // Stops one byte short of the end, so the final line feed is not sent and none of these
    // requests is ever complete.
    for (size_t i = 0; !done && i + 1 < request.size(); ++i) {
      for (const Socket& s : slow) s.Send(request.substr(i, 1));
      std::this_thread::sleep_for(50ms);
    }
  });
  // Each of the three must be answered within its five-second limits while the other 240
  // connections stay open.
  for (int i = 0; i < 3; ++i) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(5, 0);
    const httplib::Result reply = client.Get("/api/effect");
    ASSERT_TRUE(reply) << "no answer while slow clients are connected";
    EXPECT_EQ(reply->status, 200);
  }
  {
    // The inner scope makes the watchdog cover the stop alone; it is called off as soon as End has
    // returned.
    Watchdog watchdog("the stop with slow clients connected");
    std::string cause;
    EXPECT_TRUE(End(&cause)) << cause;
  }
  // Set after the stop, so the slow clients were still sending while the server shut down. Sends
  // to closed connections merely fail.
  done = true;
  dribble.join();
  for (const Socket& s : slow) EXPECT_TRUE(s.ClosedWithin(2000ms));
  for (const Socket& s : silent) EXPECT_TRUE(s.ClosedWithin(2000ms));
}

// What the server checks, request by request, as a client meets it.
TEST_F(PreviewServerTest, EachCheckAnswersAtTheHttpLevel) {
  Serve({});
  const std::string at = ":" + std::to_string(port);
  // A file of the test's own, asked for by its full path: the server serves no file.
  const std::filesystem::path own =
      std::filesystem::path(testing::TempDir()) / ("preview-own-file-" + std::to_string(getpid()));
  { std::ofstream(own) << "not for the page"; }
  // The layer is 60 x 40, so the largest downsample taken is 60, the longer side, and 61 is
  // refused. For blur, 51 is the first value past the range, as other tests render with 50.
  struct Case {
    const char* name;
    std::string target;
    std::string host;  // the Host header; empty: the one the client sends
    int status;
    std::string parameter;  // of a 400's JSON
  } cases[] = {
      {"a render", "/api/render?blur=3", "", 200, ""},
      {"the page under localhost", "/", "localhost" + at, 200, ""},
      {"the page under its address", "/", "127.0.0.1" + at, 200, ""},
      {"the page under another name", "/", "rebound.example" + at, 421, ""},
      {"the API under another name", "/api/effect", "rebound.example" + at, 421, ""},
      {"a value out of range", "/api/render?blur=51", "", 400, "blur"},
      {"not a number", "/api/render?distance=far", "", 400, "distance"},
      {"a colour that is none", "/api/render?color=GG0000", "", 400, "color"},
      // Twenty digits would wrap to 1 in 64 bits.
      {"an over-long downsample", "/api/render?downsample=18446744073709551617", "", 400, "downsample"},
      {"a downsample past the layer", "/api/render?downsample=61", "", 400, "downsample"},
      {"the layer at one pixel", "/api/render?downsample=60", "", 200, ""},
      {"an unknown compression", "/api/render?compression=bogus", "", 400, "compression"},
      {"an unknown quality", "/api/render?quality=best", "", 400, "quality"},
      {"an unknown parameter", "/api/render?size=3", "", 400, "size"},
      {"a parameter twice", "/api/render?blur=1&blur=2", "", 400, "blur"},
      {"a file of the file system", own.string(), "", 404, ""},
      {"a way out of the page's files", "/../page.html", "", 404, ""},
      {"a URL past its limit", "/api/render?blur=" + std::string(20000, '1'), "", 414, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Headers headers;
    // A Host given here takes the place of the one httplib would write itself.
    if (!c.host.empty()) headers.emplace("Host", c.host);
    const httplib::Result reply = Get(c.target, headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    // Refusals carry a JSON error, and a 400 also names its parameter. The 414 is checked by its
    // status alone.
    if (c.status >= 400 && c.status != 414) {
      EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
      // With exceptions off, a body that is not JSON gives a discarded value, in which contains
      // finds nothing; the check then fails and shows the body instead of throwing.
      const nlohmann::json body = nlohmann::json::parse(reply->body, nullptr, false);
      EXPECT_TRUE(body.contains("error")) << reply->body;
      if (!c.parameter.empty()) {
        EXPECT_EQ(body.value("parameter", ""), c.parameter) << reply->body;
      }
    }
  }
  // The page's own files come with a policy that lets them load nothing of another origin
  // and be framed by no page.
  for (const char* page : {"/", "/preview.js", "/preview.css"}) {
    SCOPED_TRACE(page);
    const httplib::Result reply = Get(page);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->get_header_value("Content-Security-Policy"),
              "default-src 'self'; img-src 'self' blob: data:; connect-src 'self'; style-src 'self'; "
              "script-src 'self'; frame-ancestors 'none'");
    EXPECT_EQ(reply->get_header_value("X-Content-Type-Options"), "nosniff");
  }
  std::string cause;
  EXPECT_TRUE(End(&cause)) << cause;
  std::filesystem::remove(own);
}

// The documented largest downsample is a value taken on a layer that wide: what then
// decides is its frame, weighed against the memory (the module makes that frame large).
TEST_F(PreviewServerTest, TheLargestDownsampleIsTakenAndItsFrameWeighed) {
  std::vector<PreviewRenderer::FrameDemand> asked;
  Serve({}, MakeSampleLayer(30000, 2), [&asked](const PreviewRenderer::FrameDemand& d, std::string* refusal) {
    // Records the demand and refuses each one, so the large frame is weighed but not rendered.
    asked.push_back(d);
    *refusal = "more than the test allows";
    return false;
  });
  const httplib::Result reply = Get("/api/render?downsample=30000");
  ASSERT_TRUE(reply);
  // A 422 and not a 400: the value passed the range check and the refusal came from the frame's
  // size.
  EXPECT_EQ(reply->status, 422) << reply->body;
  ASSERT_EQ(asked.size(), 1u);
  // 30000 / 30000 is 1 for the width. The height of 2 would come to less than a pixel and is kept
  // at 1.
  EXPECT_EQ(asked[0].layerWidth, 1);
  EXPECT_EQ(asked[0].layerHeight, 1);
  std::string cause;
  EXPECT_TRUE(End(&cause)) << cause;
}

// Requests as a client may send them, one connection each: every body is read or refused,
// and what the server takes no request for is refused with its reason.
TEST_F(PreviewServerTest, EveryRequestIsReadWholeOrRefusedAtOnce) {
  Serve([this](hostsim::Host&) { ++renders; });
  const std::string host = HostLine();
  const std::string effect = "GET /api/effect HTTP/1.1\r\n";
  struct Case {
    const char* name;
    std::string request;
    std::string status;  // of the first answer
    bool closes;         // the server ends the connection
  } cases[] = {
      {"a page's request", effect + host + "\r\n", "200 OK", false},
      {"a body read and passed over", effect + host + "Content-Length: 5\r\n\r\nhello", "200 OK", false},
      {"a POST", "POST /api/render HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}", "405 Method Not Allowed", false},
      {"a PUT", "PUT / HTTP/1.1\r\n" + host + "\r\n", "405 Method Not Allowed", false},
      {"a DELETE", "DELETE /api/effect HTTP/1.1\r\n" + host + "\r\n", "405 Method Not Allowed", false},
      {"an OPTIONS", "OPTIONS * HTTP/1.1\r\n" + host + "\r\n", "405 Method Not Allowed", false},
      // Not sent: refused before the client would send it.
      {"a body past the limit", "POST /api/render HTTP/1.1\r\n" + host + "Content-Length: 4096\r\n\r\n",
       "413 Content Too Large", true},
      {"a GET's body past the limit", effect + host + "Content-Length: 1025\r\n\r\n", "413 Content Too Large", true},
      {"a body without its length", "POST /api/render HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n",
       "411 Length Required", true},
      {"a length that is none", effect + host + "Content-Length: 5x\r\n\r\n", "400 Bad Request", true},
      {"two lengths", effect + host + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", "400 Bad Request", true},
      {"a header line too long", effect + host + "X-Long: " + std::string(9000, 'a') + "\r\n\r\n",
       "431 Request Header Fields Too Large", true},
      {"a header line too long, its end not sent", effect + host + "X-Long: " + std::string(9000, 'a'),
       "431 Request Header Fields Too Large", true},
      {"two Host headers", effect + host + "Host: rebound.example\r\n\r\n", "400 Bad Request", false},
      {"no Host header", effect + "\r\n", "400 Bad Request", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Socket socket(port);
    ASSERT_TRUE(socket.Send(c.request));
    const std::string reply = socket.ReadReply();
    EXPECT_EQ(Status(reply), "HTTP/1.1 " + c.status);
    if (c.status.rfind("405", 0) == 0) {
      EXPECT_NE(reply.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos);
    }
    if (c.closes) {
      EXPECT_TRUE(socket.ClosedWithin(2000ms));
    } else {
      // The connection goes on with the next request.
      socket.Send(effect + host + "Connection: close\r\n\r\n");
      EXPECT_EQ(Status(socket.ReadReply()), "HTTP/1.1 200 OK");
    }
  }
  // A GET's body is never taken for a request of its own.
  const std::string render = "GET /api/render?blur=7 HTTP/1.1\r\n" + host + "\r\n";
  Socket socket(port);
  socket.Send(effect + host + "Content-Length: " + std::to_string(render.size()) + "\r\n\r\n" + render + effect +
              host + "Connection: close\r\n\r\n");
  const std::string first = socket.ReadReply(), second = socket.ReadReply();
  EXPECT_EQ(Status(first), "HTTP/1.1 200 OK");
  EXPECT_EQ(Status(second), "HTTP/1.1 200 OK");
  EXPECT_NE(second.find("application/json"), std::string::npos);
  EXPECT_TRUE(socket.ClosedWithin(2000ms));
  EXPECT_EQ(renders, 0);
  std::string cause;
  EXPECT_TRUE(End(&cause)) << cause;
}

// A request may come in pieces cut anywhere, its body's length and its head's end too.
TEST_F(PreviewServerTest, ARequestCutAnywhereIsTaken) {
  Serve({});
  const std::string head = "GET /api/effect HTTP/1.1\r\n" + HostLine() + "Content-Length: 2\r\n\r\n";
  const std::string rest = "xxGET /api/effect HTTP/1.1\r\n" + HostLine() + "Connection: close\r\n\r\n";
  for (size_t cut = 1; cut <= head.size(); ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    Socket socket(port);
    socket.Send(head.substr(0, cut));
    // Long enough that the server reads the first piece alone.
    std::this_thread::sleep_for(20ms);
    socket.Send(head.substr(cut) + rest);
    EXPECT_EQ(Status(socket.ReadReply()), "HTTP/1.1 200 OK");
    EXPECT_EQ(Status(socket.ReadReply()), "HTTP/1.1 200 OK");
  }
  std::string cause;
  EXPECT_TRUE(End(&cause)) << cause;
}

// A client refused that keeps its end open is let go after a short linger.
TEST_F(PreviewServerTest, ARefusedClientThatStaysIsLetGo) {
  Serve({});
  Socket socket(port);
  socket.Send("GET /api/effect HTTP/1.1\r\n" + HostLine() + "X-Long: " + std::string(9000, 'a') + "\r\n\r\n");
  EXPECT_EQ(Status(socket.ReadReply()), "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_TRUE(socket.GoneWithin(5000ms));
  std::string cause;
  EXPECT_TRUE(End(&cause)) << cause;
}

// More clients than workers that send no body they promised, or take no answer, while a
// page goes on rendering; then a stop with every one of them connected.
TEST_F(PreviewServerTest, NoClientHoldsAWorker) {
  struct Kind {
    const char* name;
    int clients;
    int receiveBuffer;
    std::function<std::string(const std::string& host)> sends;
  } kinds[] = {
      {"bodies promised and never sent", 100, 0,
       [](const std::string& host) { return "POST /api/render HTTP/1.1\r\n" + host + "Content-Length: 100\r\n\r\n"; }},
      // Each answer about a megabyte, six asked for at once: more than a socket holds.
      {"answers never taken", 34, 4096,
       [](const std::string& host) {
         std::string asked;
         for (int i = 0; i < 6; ++i) asked += "GET /api/layer.png HTTP/1.1\r\n" + host + "\r\n";
         return asked;
       }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    Serve({}, NoiseLayer(512, 512));
    const std::string host = HostLine();
    std::vector<Socket> clients;
    for (int i = 0; i < kind.clients; ++i) {
      clients.emplace_back(port, kind.receiveBuffer);
      clients.back().Send(kind.sends(host));
    }
    // Idle, and half a head.
    for (int i = 0; i < 10; ++i) clients.emplace_back(port);
    for (int i = 0; i < 10; ++i) {
      clients.emplace_back(port);
      clients.back().Send("GET /api/effect HTTP/1.1\r\n" + host);
    }
    httplib::Client page("127.0.0.1", port);
    // Shorter than any of the clients' waits, far longer than a render.
    page.set_read_timeout(4, 0);
    for (int blur = 1; blur <= 10; ++blur) {
      const httplib::Result reply = page.Get("/api/render?page=tab&downsample=4&blur=" + std::to_string(blur));
      ASSERT_TRUE(reply) << "no answer for blur " << blur;
      EXPECT_EQ(reply->status, 200);
    }
    {
      Watchdog watchdog("the stop with every kind of client connected", 3s);
      std::string cause;
      EXPECT_TRUE(End(&cause)) << cause;
    }
    for (const Socket& s : clients) EXPECT_TRUE(s.ClosedWithin(2000ms));
  }
}

TEST(PreviewHostNames, ThePagesOwnNamesAndAddressesAreTakenAndNoOthers) {
  char name[256] = "";
  ASSERT_EQ(gethostname(name, sizeof name), 0);
  const std::string machine = name;
  struct Case {
    const char* listen;
    int port;
    std::string header;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", 8080, "127.0.0.1:8080", true},
      {"127.0.0.1", 8080, "localhost:8080", true},
      {"127.0.0.1", 8080, "LocalHost.:8080", true},
      {"127.0.0.1", 8080, "127.0.0.1:8081", false},
      {"127.0.0.1", 8080, "127.0.0.1", false},
      {"127.0.0.1", 8080, "rebound.example:8080", false},
      {"127.0.0.1", 8080, machine + ":8080", false},
      {"127.0.0.1", 8080, "127.0.0.2:8080", false},
      {"127.0.0.1", 8080, "", false},
      {"127.0.0.1", 8080, "127.0.0.1:", false},
      {"127.0.0.1", 80, "127.0.0.1", true},
      {"127.0.0.1", 80, "127.0.0.1:80", true},
      {"127.0.0.1", 80, "localhost", true},
      {"::1", 8080, "[::1]:8080", true},
      {"::1", 8080, "[::1]", false},
      {"::1", 8080, "::1:8080", false},
      {"::1", 8080, "[127.0.0.1]:8080", false},
      {"127.0.0.1", 8080, "[127.0.0.1]:8080", false},
      {"0.0.0.0", 8080, "127.0.0.1:8080", true},
      {"0.0.0.0", 8080, "[::1]:8080", true},
      {"0.0.0.0", 8080, "localhost:8080", true},
      {"0.0.0.0", 8080, machine + ":8080", true},
      {"0.0.0.0", 8080, "rebound.example:8080", false},
      {"0.0.0.0", 8080, "192.0.2.1:8080", false},
      {"::", 80, "localhost", true},
      {"::", 80, "[::1]", true},
      {"::", 80, "rebound.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listen) + " port " + std::to_string(c.port) + ": " + c.header);
    HostNames hosts(c.listen, c.port);
    EXPECT_EQ(hosts.Allowed(c.header), c.allowed);
  }
}

// The program itself, as a user runs it, stopped by a signal while slow clients hang on.
class PreviewProgramTest : public testcli::ProgramTest {
 protected:
  PreviewProgramTest() : ProgramTest("preview_program") {}
};

TEST_F(PreviewProgramTest, ASignalEndsItAtOnceWithSlowClientsConnected) {
  // Much larger than the fixture's usual layer, so that a render takes noticeable time.
  ASSERT_EQ(Shadowfx({"sample", "layer.png", "--size", "1600x900"}).status, 0);
  // A closed terminal (SIGHUP) ends it too.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    std::string program = SHADOWFX_CLI_PATH, command = "preview", layer = "layer.png";
    // argv needs writable strings ended by a null pointer; the three strings above outlive the
    // call that reads them.
    char* argv[] = {program.data(), command.data(), layer.data(), nullptr};
    const std::string err = (root / "io" / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in this order. It moves to the work directory first, so the
    // relative layer.png is found there; then its output goes to the pipe and its errors to a file
    // that is read at the end.
    posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so 0 is success.
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The program's first line is its address, and having it means the server can be reached. The
    // parent has closed its own writing end, so a program that dies early ends the read loop
    // instead of leaving it waiting.
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const size_t colon = line.rfind(':');
    ASSERT_EQ(line.rfind("http://127.0.0.1:", 0), 0u) << line;
    const int port = std::atoi(line.c_str() + colon + 1);

    // More clients than the server has workers, each sending a header a byte at a time
    // for as long as the test runs; one whole render under way and one waiting.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    std::vector<Socket> clients;
    for (int i = 0; i < 40; ++i) clients.emplace_back(port);
    // The first 38 leave a header line open, and the thread below keeps adding to its value, so
    // their requests never end. The last two connections are kept for renders.
    for (int i = 0; i < 38; ++i) clients[size_t(i)].Send("GET /api/effect HTTP/1.1\r\n" + host + "X-Slow: ");
    std::atomic<bool> done{false};
    std::thread dribble([&] {
      while (!done) {
        for (int i = 0; i < 38; ++i) clients[size_t(i)].Send("a");
        std::this_thread::sleep_for(100ms);
      }
    });
    // Neither render names a page, so the second does not stop the first but waits behind it.
    clients[38].Send("GET /api/render?blur=50&save=1 HTTP/1.1\r\n" + host + "\r\n");
    clients[39].Send("GET /api/render?blur=40&save=1 HTTP/1.1\r\n" + host + "\r\n");
    // Time for the requests to reach the server, so that the signal finds it at work.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(::kill(pid, signal), 0);
    int status = 0;
    {
      // waitpid has no time limit, so the watchdog supplies one and fails the run if the program
      // lingers.
      Watchdog watchdog("the preview after a signal");
      EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    }
    // The slow clients go on sending until the program has ended, so it cannot have been waiting
    // for them to stop.
    done = true;
    dribble.join();
    // The program must handle the signal and leave by itself with 0; death by the signal's default
    // action would make WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(testcli::Slurp(err), "");
    for (const Socket& s : clients) EXPECT_TRUE(s.ClosedWithin(1000ms));
  }
}

}  // namespace
}  // namespace shadowfx
