#include "preview/server.h"

#include <httplib.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>

#include "effect/controls.h"
#include "effect/downsample_limit.h"
#include "preview/connections.h"
#include "preview/control_json.h"
#include "preview/embedded_files.h"
#include "preview/host_names.h"
#include "preview/request.h"

namespace shadowfx {
namespace {

using nlohmann::json;

// No request of the page carries a body; the URL has the library's own limit, the head,
// the body and the connections those of connections.h.
constexpr size_t kMaxBodyBytes = 1024;
// Renders hold at most one worker per request waiting or rendering (renderer.h bounds
// them); the rest serve pages.
constexpr int kWorkers = 32;
// This and the next constant go both to Connections and to the library, so that the two agree on
// when a connection ends.
constexpr time_t kIdleSeconds = 5;
constexpr int kRequestsPerConnection = 100;
// The library adds these to its own answers; RawRefusal writes them out by hand, so a header added
// here reaches both.
const httplib::Headers kDefaultHeaders = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    // No page of another origin may embed what we serve.
    {"Cross-Origin-Resource-Policy", "same-origin"},
};

struct Route {
  const char* path;
  const char* file;
  const char* type;
};
// What a link from a page of another site opens: a page of our own that says what to do.
// Its link is followed from our own origin, so only the user's click opens the preview.
constexpr const char* kFromAnotherSite = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><meta name="color-scheme" content="dark light"><title>shadowfx preview</title></head>
<body>
<h1>shadowfx preview</h1>
<p>This address was opened from another page, and the preview takes no request of another page.
To open it, follow this link, or type the address that <code>shadowfx preview</code> printed
into the address bar:</p>
<p><a href="/">Open the preview</a></p>
</body>
</html>
)";

const Route kRoutes[] = {
    {"/", "page.html", "text/html; charset=utf-8"},
    {"/preview.css", "page.css", "text/css; charset=utf-8"},
    {"/preview.js", "page.js", "text/javascript; charset=utf-8"},
};

std::string HexColor(uint8_t r, uint8_t g, uint8_t b) {
  // Six digits and the terminating null need seven bytes: 255, 128, 0 becomes FF8000.
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", r, g, b);
  return text;
}

void SendJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void SendError(httplib::Response& res, int status, const std::string& message) {
  SendJson(res, status, json{{"error", message}});
}

// Without SO_REUSEPORT (the library's default sets it), a second server on a port in use is
// refused instead of silently sharing its connections.
void ListeningSocketOptions(socket_t sock) {
  // SO_REUSEADDR lets a restarted server bind while connections of the previous one still linger
  // in TIME_WAIT.
  const int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Why host:port cannot be listened on, as the system says it: the library keeps no cause.
std::string ListenFailure(const std::string& host, int port) {
  // Finds the cause by trying again: each address the host resolves to is bound with a throwaway
  // socket, and the last error seen is returned.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  // getaddrinfo returns its own error codes, which strerror does not know.
  if (const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0)
    return gai_strerror(rc);
  std::string why = "no address to listen on";
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      why = std::strerror(errno);
      continue;
    }
    // The probe takes the same options as the real socket; without them it could report a
    // lingering port that the server itself would not have been refused.
    ListeningSocketOptions(fd);
    // The error text is taken before close, which may overwrite errno.
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 1) != 0) why = std::strerror(errno);
    close(fd);
  }
  freeaddrinfo(found);
  return why;
}

// The answer to a request refused before it reached the HTTP library.
std::string RawRefusal(int status, const std::string& message) {
  const char* reason = status == 408   ? "Request Timeout"
                       : status == 411 ? "Length Required"
                       : status == 413 ? "Content Too Large"
                       : status == 431 ? "Request Header Fields Too Large"
                                       : "Bad Request";
  const std::string body = json{{"error", message}}.dump();
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& [key, value] : kDefaultHeaders) head += key + ": " + value + "\r\n";
  return head + "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Runs every task at once on the thread that accepts: the task hands the socket to
// Connections, which has threads of its own.
class AtOnce : public httplib::TaskQueue {
 public:
  // Whatever the task does holds up the accepting of further connections, so it must stay as short
  // as handing over a socket.
  void enqueue(std::function<void()> fn) override { fn(); }
  // There are no threads here to join; Connections is stopped separately.
  void shutdown() override {}
};

// The library's parsing, routing and answers over connections of our own.
class HttpServer : public httplib::Server {
 public:
  HttpServer()
      : connections(Limits(),
                    [this](httplib::Stream& stream, bool last, bool* close) {
                      return process_request(stream, last, *close, nullptr);
                    },
                    RawRefusal) {
    // The library takes ownership of the queue it gets from this function and deletes it.
    new_task_queue = [] { return new AtOnce; };
  }
  Connections connections;

  // The library listens with a backlog of 5: connections that come faster than the accept
  // thread is scheduled would have their handshake dropped and retried a second later.
  void WidenBacklog() { ::listen(svr_sock_, SOMAXCONN); }

 private:
  static ConnectionLimits Limits() {
    ConnectionLimits limits;
    limits.workers = kWorkers;
    limits.bodyBytes = kMaxBodyBytes;
    limits.idleTime = std::chrono::seconds(kIdleSeconds);
    limits.requestsPerConnection = kRequestsPerConnection;
    return limits;
  }
  bool process_and_close_socket(socket_t sock) override {
    connections.Adopt(sock);
    return true;
  }
};

}  // namespace

struct PreviewServer::Impl {
  PreviewRenderer& renderer;
  PreviewSite site;
  HttpServer server;
  std::string effectJson;
  // This run of the server, so that an open page notices a restart it did not see.
  std::string instance;
  std::unique_ptr<HostNames> hosts;  // set by Bind
  std::atomic<bool> stopped{false};
  int port = 0;

  Impl(PreviewRenderer& r, PreviewSite s) : renderer(r), site(std::move(s)) {}
  // The workers use what is declared after the server.
  ~Impl() { server.connections.Stop(); }

  void Describe() {
    std::random_device random;
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", random(), random());
    instance = text;
    json controls = json::array();
    for (int i = 0; i < kControlCount; ++i)
      controls.push_back(ControlJson(i, renderer.declared()[size_t(i)]));
    json background;
    if (site.backgroundColor) {
      const Rgb& b = *site.backgroundColor;
      background = {{"kind", "color"}, {"color", HexColor(b[0], b[1], b[2])}};
    } else if (!site.backgroundPng.empty()) {
      background = {{"kind", "image"}, {"url", "/api/background.png"}};
    } else {
      background = {{"kind", "checkerboard"}};
    }
    effectJson = json{{"controls", controls},
                      {"layer", {{"path", site.layerPath},
                                 {"width", site.layerWidth},
                                 {"height", site.layerHeight},
                                 {"image", "/api/layer.png"}}},
                      {"background", background},
                      {"maxDownsample", MaxDownsample(site.layerWidth, site.layerHeight)}}
                     .dump();
  }

  void Render(const httplib::Request& req, httplib::Response& res) {
    PreviewRequest request;
    RequestError error;
    // The library answers HEAD as GET without the body; a frame is not rendered for that.
    if (req.method == "HEAD") {
      res.set_header("Allow", "GET");
      return SendError(res, 405, "renders are asked for with GET");
    }
    if (!ParsePreviewRequest(req.params, renderer.declared(), renderer.defaults(), site.layerWidth,
                             site.layerHeight, &request, &error)) {
      json body{{"error", error.message}, {"parameter", error.parameter}};
      if (!error.control.empty()) body["control"] = error.control;
      if (error.hasRange) body["range"] = {error.min, error.max};
      SendJson(res, 400, body);
      return;
    }
    request.settings.background = site.backgroundColor;
    PreviewRenderer::Result r =
        renderer.Render(request.settings, request.compression, !request.save, request.page);
    using Status = PreviewRenderer::Result::Status;
    switch (r.status) {
      case Status::Done:
        break;
      case Status::Superseded:
        SendError(res, 409, "superseded by a newer request");
        return;
      case Status::Failed:
        SendError(res, 500, "render failed: " + r.message);
        return;
      case Status::Busy:
        res.set_header("Retry-After", "1");
        SendError(res, 503, std::string(request.save ? "too many saves" : "too many renders") +
                                " waiting; try again");
        return;
      case Status::TooLarge: {
        json body{{"error", "downsample: " + r.message}, {"parameter", "downsample"}};
        if (r.fits > 0) body["fits"] = r.fits;
        SendJson(res, 422, body);
        return;
      }
      case Status::Stopped:
        SendError(res, 503, "the server is stopping");
        return;
    }
    char ms[32];
    res.set_header("X-Frame-Width", std::to_string(r.frame.width));
    res.set_header("X-Frame-Height", std::to_string(r.frame.height));
    res.set_header("X-Layer-Origin-X", std::to_string(r.frame.originX));
    res.set_header("X-Layer-Origin-Y", std::to_string(r.frame.originY));
    std::snprintf(ms, sizeof ms, "%.2f", r.renderMs);
    res.set_header("X-Render-Ms", ms);
    std::snprintf(ms, sizeof ms, "%.2f", r.encodeMs);
    res.set_header("X-Encode-Ms", ms);
    if (request.save) res.set_header("Content-Disposition", "attachment; filename=\"shadow.png\"");
    // Served from the render's own string rather than a copy of it.
    auto png = std::make_shared<std::string>(std::move(r.png));
    res.set_content_provider(png->size(), "image/png",
                             [png](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(png->data() + offset, length);
                             });
  }

  void Routes() {
    server.set_socket_options(ListeningSocketOptions);
    server.set_payload_max_length(kMaxBodyBytes);
    server.set_keep_alive_timeout(kIdleSeconds);
    server.set_keep_alive_max_count(kRequestsPerConnection);
    httplib::Headers headers = kDefaultHeaders;
    headers.emplace("X-Preview-Instance", instance);
    server.set_default_headers(headers);
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      using Handled = httplib::Server::HandlerResponse;
      // Two could name two servers, each part of the chain believing another.
      if (req.get_header_value_count("Host") != 1) {
        SendError(res, 400, "a request needs one Host header");
        return Handled::Handled;
      }
      if (!hosts || !hosts->Allowed(req.get_header_value("Host"))) {
        SendError(res, 421, "unknown host name");
        return Handled::Handled;
      }
      // A page of another site may neither embed what we serve nor start renders; a
      // browser says where a request comes from (none: typed or bookmarked).
      const std::string site = req.get_header_value("Sec-Fetch-Site");
      if (!site.empty() && site != "same-origin" && site != "none") {
        res.status = 403;
        if (req.get_header_value("Sec-Fetch-Mode") == "navigate") {
          res.set_header("Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'");
          res.set_content(kFromAnotherSite, "text/html; charset=utf-8");
        } else {
          SendError(res, 403, "requests from other sites are refused");
        }
        return Handled::Handled;
      }
      if (req.method != "GET" && req.method != "HEAD") {
        res.set_header("Allow", "GET, HEAD");
        SendError(res, 405, req.method + " is not taken here; the preview answers GET and HEAD");
        return Handled::Handled;
      }
      return Handled::Unhandled;
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty())
        SendError(res, res.status, res.status == 404 ? "not found" : "bad request (HTTP " + std::to_string(res.status) + ")");
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
          std::string what = "internal error";
          try {
            std::rethrow_exception(ep);
          } catch (const std::exception& e) {
            what = e.what();
          } catch (...) {
          }
          SendError(res, 500, what);
        });
    server.Get("/api/effect", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(effectJson, "application/json");
    });
    server.Get("/api/render", [this](const httplib::Request& req, httplib::Response& res) {
      Render(req, res);
    });
    server.Get("/api/background.png", [this](const httplib::Request&, httplib::Response& res) {
      if (site.backgroundPng.empty()) return SendError(res, 404, "not found");
      res.set_content(site.backgroundPng, "image/png");
    });
    server.Get("/api/layer.png", [this](const httplib::Request&, httplib::Response& res) {
      std::string cause;
      const std::string& file = renderer.LayerFile(&cause);
      if (file.empty()) return SendError(res, 500, "the layer cannot be encoded: " + cause);
      res.set_content_provider(file.size(), "image/png",
                               [&file](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(file.data() + offset, length);
                               });
    });
    // Only the page's own files, looked up by their exact path.
    server.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
      for (const Route& route : kRoutes) {
        if (req.path != route.path) continue;
        const EmbeddedFile* file = FindEmbeddedFile(route.file);
        if (file == nullptr) break;
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' blob: data:; connect-src 'self'; "
                       "style-src 'self'; script-src 'self'; frame-ancestors 'none'");
        res.set_content(std::string(Contents(*file)), route.type);
        return;
      }
      SendError(res, 404, "not found");
    });
  }
};

PreviewServer::PreviewServer(PreviewRenderer& renderer, PreviewSite site)
    : impl_(std::make_unique<Impl>(renderer, std::move(site))) {
  impl_->Describe();
  impl_->Routes();
}

PreviewServer::~PreviewServer() = default;

bool PreviewServer::Bind(const std::string& host, int port, int* boundPort, std::string* cause) {
  Impl& s = *impl_;
  const int asked = port;
  // Both branches leave port at 0 on failure, whatever the library returned, so one test below
  // covers them.
  if (asked == 0) {
    port = s.server.bind_to_any_port(host);
    if (port < 0) port = 0;
  } else if (!s.server.bind_to_port(host, asked)) {
    port = 0;
  }
  if (port == 0) {
    *cause = "cannot listen on " + host + (asked ? ":" + std::to_string(asked) : "") + ": " +
             ListenFailure(host, asked);
    return false;
  }
  s.port = port;
  s.server.WidenBacklog();
  // Made after binding because it needs the real port, which is known only now when any free one
  // was asked for.
  s.hosts = std::make_unique<HostNames>(host, port);
  *boundPort = port;
  return true;
}

bool PreviewServer::Run() {
  Impl& s = *impl_;
  if (!s.server.connections.Start()) return true;
  // A Stop that came before Run skips listening altogether; otherwise this call blocks until the
  // library's server is stopped.
  const bool served = s.stopped || s.server.listen_after_bind();
  s.server.connections.Stop();
  // The flag is read again because Stop may have come while listening, and an end caused by Stop
  // does not count as a failure.
  return served || s.stopped;
}

// The flag is set before the library is stopped, so that Run, on waking, already sees it. The
// connections are also stopped by Run and by the destructor, so stopping them must bear being
// repeated.
void PreviewServer::Stop() {
  Impl& s = *impl_;
  s.stopped = true;
  s.server.stop();
  s.server.connections.Stop();
}

// False until Bind has succeeded.
bool PreviewServer::EveryAddress() const { return impl_->hosts && impl_->hosts->everyAddress(); }

std::string PreviewServer::HostNamesServed() const { return impl_->hosts ? impl_->hosts->Names() : ""; }

}  // namespace shadowfx
