// shadowfx info: what a host's effect panel shows of the module.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cli/commands.h"
#include "effect/controls.h"
#include "effect/effect_setup.h"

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

// What a host learns of the module: registration, global setup, the declarations, the
// about text. Each step's failure is one line.
struct Described {
  std::unique_ptr<hostsim::Module> module;
  hostsim::Host host;
  std::unique_ptr<hostsim::Session> session;
  std::vector<hostsim::Registration> registrations;
  std::string about;
};

bool Describe(const std::string& modulePath, Described* d, std::string* line) {
  d->module = LoadModule(modulePath, line);
  if (!d->module) return false;
  const std::string& path = d->module->path();
  d->session = std::make_unique<hostsim::Session>(d->host, *d->module);
  if (ErrCode err = d->session->Register(&d->registrations)) {
    *line = "shadowfx: " + path + ": registration failed: code " + std::to_string(err);
    return false;
  }
  std::string cause;
  if (!StartEffect(*d->session, &cause) || !CheckDeclarations(d->host.params, &cause)) {
    *line = "shadowfx: " + path + ": " + cause;
    return false;
  }
  if (ErrCode err = d->session->About(&d->about)) {
    *line = "shadowfx: " + path + ": about failed: " + ModuleMessage(d->host, err);
    return false;
  }
  return true;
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
  const std::string about = hostsim::Host::ShowText(d.about, CurrentYear());
  std::string shown;
  for (size_t at = about.find('v'); at != std::string::npos && shown.empty(); at = about.find('v', at + 1)) {
    size_t end = at + 1;
    while (end < about.size() && (std::isdigit(static_cast<unsigned char>(about[end])) || about[end] == '.')) ++end;
    if (end > at + 1 && std::isdigit(static_cast<unsigned char>(about[at + 1]))) shown = about.substr(at, end - at);
  }
  const std::string name = d.registrations.empty() ? "module" : Shown(d.registrations.front().nameKey);
  std::printf("%s%s%s (version word 0x%X)\n", name.c_str(), shown.empty() ? "" : " ", shown.c_str(),
              unsigned(d.host.out.version));
  std::printf("module %s\n", d.module->path().c_str());
  return kExitOk;
}

int RunInfo(const InfoOptions& o) {
  Described d;
  std::string line;
  if (!Describe(o.modulePath, &d, &line)) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return kExitFailed;
  }
  const std::string& path = d.module->path();
  const hostsim::Host& host = d.host;
  const std::vector<hostsim::Registration>& registrations = d.registrations;
  const std::string& about = d.about;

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
