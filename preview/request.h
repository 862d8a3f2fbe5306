// A render request of the preview page: its query parameters checked for form and against
// the module's declarations, as the command line's options are.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "effect/frame_step.h"
#include "png/png.h"
#include "module/host/records.h"

namespace shadowfx {

struct PreviewRequest {
  FrameSettings settings;  // background left unset: the server sets its own
  Compression compression = Compression::Default;
  bool save = false;       // a download of the full render, never superseded
  std::string page;        // the page that asks; empty for none
};

struct RequestError {
  std::string parameter;  // the query parameter
  std::string control;    // the control's name as the module declared it; empty for others
  std::string message;    // one line: what is wrong and what is allowed
  bool hasRange = false;
  double min = 0, max = 0;
};

// Parameters: color (RRGGBB), angle, distance, blur, intensity (decimals), quality (high or
// draft), downsample (1 to the factor that makes the layer one pixel), view (shadow or
// composite), compression (fast, default or small), save (1), page (up to 64 letters,
// digits, - and _). Unset ones take the defaults; each may be given once; no other is
// accepted.
bool ParsePreviewRequest(const std::multimap<std::string, std::string>& query,
                         const std::vector<ParamDef>& declared, const hostsim::Controls& defaults,
                         int32_t layerWidth, int32_t layerHeight, PreviewRequest* request,
                         RequestError* error);

}  // namespace shadowfx
