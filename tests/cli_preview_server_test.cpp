// The preview's server in this process with the module linked in, so that the host under it
// can be made to fail: the client gets the module's message, and nothing is left behind.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "png/in_memory.h"
#include "png/png.h"
#include "preview/renderer.h"
#include "preview/server.h"
#include "cli/sample_layer.h"
#include "module/host/commands.h"
#include "hostsim/module.h"
#include "tests/support/module_fixture.h"

namespace shadowfx {
namespace {

class PreviewServerTest : public ::testing::Test {
 protected:
  void Serve(PreviewRenderer::HostHook beforeRender, RgbaImage layer = MakeSampleLayer(60, 40)) {
    renderer = std::make_unique<PreviewRenderer>(*module, std::move(layer), 1,
                                                 std::move(beforeRender));
    std::string cause;
    ASSERT_TRUE(renderer->Start(&cause)) << cause;
    PreviewSite site;
    site.layerPath = "layer.png";
    site.layerWidth = 60;
    site.layerHeight = 40;
    server = std::make_unique<PreviewServer>(*renderer, site);
    ASSERT_TRUE(server->Bind("127.0.0.1", 0, &port, &cause)) << cause;
    serving = std::thread([this] { server->Run(); });
  }

  // Everything ends; false when the module left memory or string tables with the host.
  bool End(std::string* cause) {
    const bool clean = renderer->Stop(cause);
    server->Stop();
    serving.join();
    return clean;
  }

  httplib::Result Get(const std::string& target) {
    httplib::Client client("127.0.0.1", port);
    return client.Get(target);
  }

  std::unique_ptr<hostsim::Module> module = hostsim::Module::Linked(FilterMain, PluginDataEntryFunction);
  std::unique_ptr<PreviewRenderer> renderer;
  std::unique_ptr<PreviewServer> server;
  std::thread serving;
  int port = 0;
};

TEST_F(PreviewServerTest, AModuleFailureIsA500WithItsMessageAndTheNextRenderWorks) {
  int renders = 0;
  // The first render's first handle is the blur's.
  Serve([&renders](hostsim::Host& host) {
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
  EXPECT_EQ(ok->body.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(renders, 2);
  std::string cause;
  EXPECT_TRUE(End(&cause)) << cause;
}

TEST_F(PreviewServerTest, AStopMidRenderAnswersTheClientAndLeavesNothingBehind) {
  // The render is held at its start until the stop has reached the host.
  std::atomic<bool> rendering{false};
  Serve([&rendering](hostsim::Host& host) {
    rendering = true;
    while (!host.StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  std::optional<httplib::Result> reply;
  std::thread client([&] { reply.emplace(Get("/api/render?blur=3&save=1")); });
  while (!rendering) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string cause;
  EXPECT_TRUE(End(&cause)) << cause;
  client.join();
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ((*reply)->status, 503);
  EXPECT_EQ(nlohmann::json::parse((*reply)->body), (nlohmann::json{{"error", "the server is stopping"}}));
}

TEST_F(PreviewServerTest, ASaveKeepsTheLayersOwnOffsetAsARenderDoes) {
  RgbaImage layer = MakeSampleLayer(60, 40);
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
  EXPECT_EQ(reader.header().offsetX, 7 - std::stoi(saved->get_header_value("X-Layer-Origin-X")));
  EXPECT_EQ(reader.header().offsetY, -3 - std::stoi(saved->get_header_value("X-Layer-Origin-Y")));
  EXPECT_TRUE(End(&cause)) << cause;
}

}  // namespace
}  // namespace shadowfx
