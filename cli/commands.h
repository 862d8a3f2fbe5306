// The program's commands; each returns the exit code.
#pragma once

#include "cli/options.h"

namespace shadowfx {

int RunRender(const RenderOptions& options);
int RunInfo(const InfoOptions& options);
// info --json: the same as one JSON object on stdout.
int RunInfoJson(const InfoOptions& options);
int RunSample(const SampleOptions& options);
int RunPreview(const PreviewOptions& options);
// The preview command from its shared object (kPreviewFileName, found where the module
// would be), which parses the command line again and runs RunPreview.
inline constexpr const char* kPreviewFileName = "shadowfx-preview.so";
int RunPreviewProgram(int argc, char** argv);
// --version: the program's version, the module's version and file.
int RunVersion(const InfoOptions& options);
// For render --help: each control's default and range as the module declares them.
bool DescribeControls(const std::string& modulePath, std::array<std::string, 5>* texts,
                      std::string* cause);

}  // namespace shadowfx
