#include "effect/frame_fit.h"

#include "effect/frame_size.h"

namespace shadowfx {

bool FrameFor(hostsim::Session& session, int32_t width, int32_t height,
              const FrameSettings& settings, hostsim::FrameSize* frame) {
  ErrCode err = 0;
  return FrameSizeOf(session, width, height, settings, frame, &err);
}

FullFrame FullFrameSize(hostsim::Session& session, int32_t width, int32_t height,
                        const FrameSettings& settings) {
  // The frame grows a layer by the same margins whatever its size, and a one-pixel layer's
  // frame is never capped (its margins stay far below the cap). When frame setup fails the
  // render will report the module's error.
  hostsim::FrameSize one;
  if (!FrameFor(session, 1, 1, settings, &one)) return {width, height};
  return {int64_t(one.width) - 1 + width, int64_t(one.height) - 1 + height};
}

}  // namespace shadowfx
