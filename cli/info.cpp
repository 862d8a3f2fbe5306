// shadowfx info: what a host's effect panel shows of the module.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cli/commands.h"
#include "cli/controls.h"
#include "cli/effect_setup.h"

namespace shadowfx {
namespace {

// A keyed text ("$$$/key=Text") as a host shows it: the text after the first '='.
std::string Shown(const std::string& keyed) {
  const size_t eq = keyed.find('=');
  return eq == std::string::npos ? keyed : keyed.substr(eq + 1);
}

int CurrentYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

std::string Hex(const Pixel8& p) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", p.red, p.green, p.blue);
  return text;
}

const char* const kOptions[kControlCount] = {"--color", "--angle", "--distance", "--blur",
                                             "--intensity"};

void PrintControl(int index, const ParamDef& def) {
  const std::string name(def.name, strnlen(def.name, sizeof def.name));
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

int RunInfo(const InfoOptions& o) {
  std::string line;
  std::unique_ptr<hostsim::Module> module = LoadModule(o.modulePath, &line);
  if (!module) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return kExitFailed;
  }
  const std::string& path = module->path();
  hostsim::Host host;
  hostsim::Session session(host, *module);
  std::vector<hostsim::Registration> registrations;
  if (ErrCode err = session.Register(&registrations)) {
    std::fprintf(stderr, "shadowfx: %s: registration failed: code %d\n", path.c_str(), err);
    return kExitFailed;
  }
  std::string cause;
  if (!StartEffect(session, &cause) || !CheckDeclarations(host.params, &cause)) {
    std::fprintf(stderr, "shadowfx: %s: %s\n", path.c_str(), cause.c_str());
    return kExitFailed;
  }
  std::string about;
  if (ErrCode err = session.About(&about)) {
    std::fprintf(stderr, "shadowfx: %s: about failed: %s\n", path.c_str(),
                 ModuleMessage(host, err).c_str());
    return kExitFailed;
  }

  for (const hostsim::Registration& r : registrations) {
    std::printf("%s\n", Shown(r.nameKey).c_str());
    std::printf("  Match name   %s\n", r.matchName.c_str());
    std::printf("  Category     %s\n", Shown(r.categoryKey).c_str());
    std::printf("  Entry point  %s\n", r.entryPoint.c_str());
  }
  std::printf("  Module       %s\n\nControls\n", path.c_str());
  for (int i = 0; i < kControlCount; ++i) PrintControl(i, host.params[size_t(i)]);
  std::printf("\nAbout\n");
  PrintIndented(hostsim::Host::ShowText(about, CurrentYear()));
  return kExitOk;
}

}  // namespace shadowfx
