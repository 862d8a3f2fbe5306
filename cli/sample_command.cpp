// shadowfx sample: writes the sample layer.
#include <cstdio>

#include "cli/commands.h"
#include "cli/output_file.h"
#include "cli/sample_layer.h"

namespace shadowfx {

int RunSample(const SampleOptions& o) {
  if (const std::string refusal = OutputRefusal(o.output); !refusal.empty()) {
    std::fprintf(stderr, "shadowfx: %s: %s\n", o.output.c_str(), refusal.c_str());
    return kExitUsage;
  }
  const RgbaImage image = MakeSampleLayer(o.width, o.height);
  OutputFile file;
  std::string cause;
  if (!file.Open(o.output, &cause) || !WritePng(file.stream(), image, &cause) ||
      !file.Commit(&cause)) {
    std::fprintf(stderr, "shadowfx: %s: %s\n", o.output.c_str(), cause.c_str());
    return kExitFailed;
  }
  // Out of the image's way when it went to standard output.
  std::fprintf(IsStandardOutput(o.output) ? stderr : stdout, "%s: %dx%d sample layer\n",
               o.output == "-" ? "standard output" : o.output.c_str(), image.width, image.height);
  return kExitOk;
}

}  // namespace shadowfx
