// shadowfx: the drop shadow effect module driven from the command line, as a host would.
#if defined(__linux__)
#include <malloc.h>
#endif

#include "cli/commands.h"
#include "cli/options.h"

int main(int argc, char** argv) {
#if defined(M_ARENA_MAX)
  // One heap for every thread: memory a frame frees goes to the next frame on any thread,
  // rather than staying with the thread that freed it (a heap per thread keeps what its
  // frames freed, and frames at a time would then take more than the memory budget).
  mallopt(M_ARENA_MAX, 1);
#endif
  shadowfx::CommandLine line;
  if (int code = shadowfx::ParseCommandLine(argc, argv, &line, shadowfx::DescribeControls); code >= 0)
    return code;
  switch (line.kind) {
    case shadowfx::CommandLine::Kind::Version:
      return shadowfx::RunVersion(line.info);
    case shadowfx::CommandLine::Kind::Info:
      return shadowfx::RunInfo(line.info);
    case shadowfx::CommandLine::Kind::Sample:
      return shadowfx::RunSample(line.sample);
    case shadowfx::CommandLine::Kind::Preview:
      return shadowfx::RunPreviewProgram(argc, argv);
    case shadowfx::CommandLine::Kind::Render:
      break;
  }
  return shadowfx::RunRender(line.render);
}
