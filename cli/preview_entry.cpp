// The preview command as a shared object of its own (shadowfx-preview.so), which the program
// loads for `shadowfx preview` alone: the HTTP server's library brings TLS and compression
// libraries whose loading cost every other command about 2 ms. Its copies of the program's
// code stay inside it; only the entry point is exported.
#include "cli/commands.h"
#include "cli/options.h"

extern "C" __attribute__((visibility("default"))) int ShadowfxPreviewMain(int argc, char** argv) {
  shadowfx::CommandLine line;
  if (int code = shadowfx::ParseCommandLine(argc, argv, &line, shadowfx::DescribeControls); code >= 0)
    return code;
  if (line.kind != shadowfx::CommandLine::Kind::Preview) return shadowfx::kExitUsage;
  return shadowfx::RunPreview(line.preview);
}
