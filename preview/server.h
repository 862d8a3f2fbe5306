// The preview's HTTP server: the embedded page, the effect's declarations as JSON, and
// renders as PNG files. It serves nothing from the file system.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "effect/rgba_image.h"
#include "preview/renderer.h"

namespace shadowfx {

// What the page needs to know beyond the module's declarations.
struct PreviewSite {
  std::string layerPath;  // as given on the command line, for the render command
  int32_t layerWidth = 0;
  int32_t layerHeight = 0;
  std::optional<Rgb> backgroundColor;
  std::string backgroundPng;  // a background image, encoded; empty when none
  int threads = 1;            // for the PNG encoding of one render
};

class PreviewServer {
 public:
  PreviewServer(PreviewRenderer& renderer, PreviewSite site);
  ~PreviewServer();
  PreviewServer(const PreviewServer&) = delete;
  PreviewServer& operator=(const PreviewServer&) = delete;

  // Binds host:port (port 0: any free one). False with *cause set when it cannot.
  bool Bind(const std::string& host, int port, int* boundPort, std::string* cause);
  // Serves until Stop; returns false when serving failed.
  bool Run();
  // From any thread; closes every connection. Renders still waiting must have been ended
  // (PreviewRenderer::Stop) first.
  void Stop();

  // After Bind: whether the server listens on every address, and the names (beside the
  // machine's addresses) a page may come under.
  bool EveryAddress() const;
  std::string HostNamesServed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace shadowfx
