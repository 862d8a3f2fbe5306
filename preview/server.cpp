#include "preview/server.h"

#include <httplib.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "effect/controls.h"
#include "preview/embedded_files.h"
#include "preview/request.h"

namespace shadowfx {
namespace {

using nlohmann::json;

// No request of the page carries a body; headers and the URL have the library's own limits.
constexpr size_t kMaxBodyBytes = 1024;
constexpr const char* kControlKeys[kControlCount] = {"color", "angle", "distance", "blur",
                                                     "intensity"};

struct Route {
  const char* path;
  const char* file;
  const char* type;
};
const Route kRoutes[] = {
    {"/", "page.html", "text/html; charset=utf-8"},
    {"/preview.css", "page.css", "text/css; charset=utf-8"},
    {"/preview.js", "page.js", "text/javascript; charset=utf-8"},
};

std::string HexColor(uint8_t r, uint8_t g, uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", r, g, b);
  return text;
}

json ControlJson(int index, const ParamDef& def) {
  json c;
  c["key"] = kControlKeys[index];
  c["name"] = ControlName(def);
  if (def.type == kParamColor) {
    c["type"] = "color";
    const Pixel8& d = def.u.color.deflt;
    c["default"] = HexColor(d.red, d.green, d.blue);
  } else {
    const ControlRange r = RangeOf(def);
    c["type"] = def.type == kParamAngle ? "angle" : "slider";
    c["default"] = r.deflt;
    c["validMin"] = r.validMin;
    c["validMax"] = r.validMax;
    if (def.type != kParamAngle) {
      c["sliderMin"] = r.sliderMin;
      c["sliderMax"] = r.sliderMax;
    }
  }
  return c;
}

void SendJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void SendError(httplib::Response& res, int status, const std::string& message) {
  SendJson(res, status, json{{"error", message}});
}

}  // namespace

struct PreviewServer::Impl {
  PreviewRenderer& renderer;
  PreviewSite site;
  httplib::Server server;
  std::string effectJson;
  std::string allowedHost;  // the Host header a page of ours sends; empty: any
  int port = 0;

  Impl(PreviewRenderer& r, PreviewSite s) : renderer(r), site(std::move(s)) {}

  void Describe() {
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
                                 {"height", site.layerHeight}}},
                      {"background", background},
                      {"maxDownsample", kMaxImageSide}}
                     .dump();
  }

  void Render(const httplib::Request& req, httplib::Response& res) {
    PreviewRequest request;
    RequestError error;
    if (!ParsePreviewRequest(req.params, renderer.declared(), renderer.defaults(), &request,
                             &error)) {
      json body{{"error", error.message}, {"parameter", error.parameter}};
      if (!error.control.empty()) body["control"] = error.control;
      if (error.hasRange) body["range"] = {error.min, error.max};
      SendJson(res, 400, body);
      return;
    }
    request.settings.background = site.backgroundColor;
    const PreviewRenderer::Result r = renderer.Render(request.settings, request.compression, !request.save);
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
        SendError(res, 503, "too many saves waiting; try again");
        return;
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
    res.set_content(r.png, "image/png");
  }

  void Routes() {
    server.set_payload_max_length(kMaxBodyBytes);
    server.set_keep_alive_timeout(2);
    server.set_default_headers({{"Cache-Control", "no-store"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"}});
    // A page of another site reaching us under a name of its own (DNS rebinding) sends a
    // Host header other than ours.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (allowedHost.empty() || req.get_header_value("Host") == allowedHost ||
          req.get_header_value("Host") == "localhost:" + std::to_string(port))
        return httplib::Server::HandlerResponse::Unhandled;
      SendError(res, 421, "unknown host name");
      return httplib::Server::HandlerResponse::Handled;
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
  if (asked == 0) {
    port = s.server.bind_to_any_port(host);
    if (port < 0) port = 0;
  } else if (!s.server.bind_to_port(host, asked)) {
    port = 0;
  }
  if (port == 0) {
    *cause = "cannot listen on " + host + (asked ? ":" + std::to_string(asked) : "") +
             " (address in use, or not one of this machine's)";
    return false;
  }
  s.port = port;
  // Listening on every address, the page can come under any name.
  const bool wildcard = host == "0.0.0.0" || host == "::" || host.empty();
  s.allowedHost = wildcard ? "" : (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
                                      ":" + std::to_string(port);
  *boundPort = port;
  return true;
}

bool PreviewServer::Run() { return impl_->server.listen_after_bind(); }

void PreviewServer::Stop() { impl_->server.stop(); }

}  // namespace shadowfx
