#include "effect/frame_fit.h"

#include "effect/frame_size.h"

namespace shadowfx {

bool FrameFor(hostsim::Session& session, int32_t width, int32_t height,
              const FrameSettings& settings, hostsim::FrameSize* frame) {
  ErrCode err = 0;
  return FrameSizeOf(session, width, height, settings, frame, &err);
}

bool ReducedFrameFor(hostsim::Session& session, int32_t width, int32_t height,
                     const FrameSettings& settings, hostsim::FrameSize* frame) {
  // Frame setup's origin does not depend on the layer's size, and each side is the layer's
  // grown by the same margins.
  hostsim::FrameSize one;
  if (!FrameFor(session, 1, 1, settings, &one)) return false;
  const int64_t factor = settings.downsample;
  if (int64_t(one.width) * factor > kMaxImageSide || int64_t(one.height) * factor > kMaxImageSide)
    return FrameFor(session, width, height, settings, frame);
  *frame = one;
  frame->width = one.width - 1 + width;
  frame->height = one.height - 1 + height;
  return true;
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
