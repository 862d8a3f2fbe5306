// shadowfx info: what a host's effect panel shows of the module.
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "cli/module_description.h"
#include "effect/controls.h"
#include "effect/effect_setup.h"

namespace shadowfx {
namespace {

std::string Hex(const Pixel8& p) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", p.red, p.green, p.blue);
  return text;
}

const char* const kOptions[kControlCount] = {"--color", "--angle", "--distance", "--blur",
                                             "--intensity"};

void PrintControl(int index, const ParamDef& def) {
  const std::string name = ControlName(def);
  std::printf("  %-11s %-12s ", name.c_str(), kOptions[index]);
  if (def.type == kParamColor) {
    std::printf("colour  default %s\n", Hex(def.u.color.deflt).c_str());
  } else if (def.type == kParamAngle) {
    std::printf("angle   default %s degrees, clockwise from up\n",
                FormatFixed(def.u.angle.deflt).c_str());
  } else {
    const SliderParam& s = def.u.slider;
    std::printf("slider  default %-5s valid %s to %s, slider %s to %s\n",
                FormatFixed(s.deflt).c_str(), FormatFixed(s.validMin).c_str(),
                FormatFixed(s.validMax).c_str(), FormatFixed(s.sliderMin).c_str(),
                FormatFixed(s.sliderMax).c_str());
  }
}

// Line breaks of any convention become the terminal's; every line indented.
void PrintIndented(const std::string& text) {
  std::string line;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '\n';
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\r' || c == '\n') {
      std::printf("  %s\n", line.c_str());
      line.clear();
    } else {
      line += c;
    }
  }
}

}  // namespace

bool DescribeControls(const std::string& modulePath, std::array<std::string, 5>* texts,
                      std::string* cause) {
  Described d;
  if (!Describe(modulePath, &d, cause)) {
    if (cause->rfind("shadowfx: ", 0) == 0) cause->erase(0, 10);
    return false;
  }
  for (size_t i = 0; i < texts->size(); ++i) (*texts)[i] = DescribeControl(d.host.params[i]);
  return true;
}

int RunVersion(const InfoOptions& o) {
  std::printf("shadowfx %s\n", SHADOWFX_VERSION);
  Described d;
  std::string line;
  if (!Describe(o.modulePath, &d, &line)) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return kExitFailed;
  }
  // The about text names the version the user sees; the version word is what the host gets.
  const std::string shown = VersionInAbout(AboutShown(d));
  const std::string name = d.registrations.empty() ? "module" : ShownText(d.registrations.front().nameKey);
  std::printf("%s%s%s (version word 0x%X)\n", name.c_str(), shown.empty() ? "" : " ", shown.c_str(),
              unsigned(d.host.out.version));
  std::printf("module %s\n", d.module->path().c_str());
  return kExitOk;
}

int RunInfo(const InfoOptions& o) {
  if (o.json) return RunInfoJson(o);
  Described d;
  std::string line;
  if (!Describe(o.modulePath, &d, &line)) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return kExitFailed;
  }
  const std::string& path = d.module->path();
  const hostsim::Host& host = d.host;
  const std::vector<hostsim::Registration>& registrations = d.registrations;

  for (const hostsim::Registration& r : registrations) {
    std::printf("%s\n", ShownText(r.nameKey).c_str());
    std::printf("  Match name   %s\n", r.matchName.c_str());
    std::printf("  Category     %s\n", ShownText(r.categoryKey).c_str());
    std::printf("  Entry point  %s\n", r.entryPoint.c_str());
  }
  std::printf("  Module       %s\n\nControls\n", path.c_str());
  for (int i = 0; i < kControlCount; ++i) PrintControl(i, host.params[size_t(i)]);
  std::printf("\nAbout\n");
  PrintIndented(AboutShown(d));
  return kExitOk;
}

}  // namespace shadowfx
