// The program's commands; each returns the exit code.
#pragma once

#include "cli/options.h"

namespace shadowfx {

int RunRender(const RenderOptions& options);
int RunInfo(const InfoOptions& options);
int RunSample(const SampleOptions& options);
int RunPreview(const PreviewOptions& options);

}  // namespace shadowfx
