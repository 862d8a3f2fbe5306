// The plain reference's case for a render made through hostsim. Header only, so the fuzz
// target can hold its renders against the reference the same way.
#pragma once

#include "hostsim/module.h"
#include "tests/support/reference_render.h"

namespace testhost {

// layer rendered with these controls and settings into an output of output's size whose
// origin is output's.
inline ref::RenderCase CaseOf(const ref::Image& layer, const hostsim::Controls& c, const hostsim::RenderSettings& s,
                              const hostsim::FrameSize& output) {
  ref::RenderCase rc;
  rc.layer = layer;
  rc.outWidth = output.width;
  rc.outHeight = output.height;
  rc.originX = output.originX;
  rc.originY = output.originY;
  rc.color = c.color;
  rc.angle = c.angle;
  rc.distance = c.distance;
  rc.blur = c.blur;
  rc.intensity = c.intensity;
  rc.quality = s.quality;
  rc.dsxNum = s.dsxNum;
  rc.dsxDen = s.dsxDen;
  rc.dsyNum = s.dsyNum;
  rc.dsyDen = s.dsyDen;
  return rc;
}

}  // namespace testhost
