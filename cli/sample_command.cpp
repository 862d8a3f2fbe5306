// shadowfx sample: writes the sample layer.
#include <cstdio>

#include "cli/commands.h"
#include "cli/output_file.h"
#include "cli/sample_layer.h"

namespace shadowfx {

int RunSample(const SampleOptions& o) {
  const RgbaImage image = MakeSampleLayer(o.width, o.height);
  OutputFile file;
  std::string cause;
  if (!file.Open(o.output, &cause) || !WritePng(file.stream(), image, &cause) ||
      !file.Commit(&cause)) {
    std::fprintf(stderr, "shadowfx: %s: %s\n", o.output.c_str(), cause.c_str());
    return kExitFailed;
  }
  std::printf("%s: %dx%d sample layer\n", o.output.c_str(), image.width, image.height);
  return kExitOk;
}

}  // namespace shadowfx
