// shadowfx info --json: what info shows, for programs: the effect's names, its controls as
// the preview's API describes them (with the option that sets each), the versions.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/module_description.h"
#include "effect/controls.h"
#include "preview/control_json.h"

namespace shadowfx {

int RunInfoJson(const InfoOptions& o) {
  Described d;
  std::string line;
  if (!Describe(o.modulePath, &d, &line)) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return kExitFailed;
  }
  using nlohmann::json;
  json effects = json::array();
  for (const hostsim::Registration& r : d.registrations)
    effects.push_back({{"name", ShownText(r.nameKey)},
                       {"matchName", r.matchName},
                       {"category", ShownText(r.categoryKey)},
                       {"entryPoint", r.entryPoint}});
  json controls = json::array();
  for (int i = 0; i < kControlCount; ++i) {
    json c = ControlJson(i, d.host.params[size_t(i)]);
    c["option"] = "--" + c["key"].get<std::string>();
    controls.push_back(c);
  }
  const std::string about = AboutShown(d);
  const json info = {
      {"program", {{"name", "shadowfx"}, {"version", SHADOWFX_VERSION}}},
      {"module",
       {{"path", d.module->path()}, {"version", VersionInAbout(about)}, {"versionWord", d.host.out.version}}},
      {"effects", effects},
      {"controls", controls},
      {"about", about},
  };
  // Names and texts come from the module: bytes that are not UTF-8 are replaced, not fatal.
  const std::string text = info.dump(2, ' ', false, json::error_handler_t::replace);
  std::printf("%s\n", text.c_str());
  return kExitOk;
}

}  // namespace shadowfx
