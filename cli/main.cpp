// shadowfx: the drop shadow effect module driven from the command line, as a host would.
#include "cli/commands.h"
#include "cli/options.h"

int main(int argc, char** argv) {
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
      return shadowfx::RunPreview(line.preview);
    case shadowfx::CommandLine::Kind::Render:
      break;
  }
  return shadowfx::RunRender(line.render);
}
