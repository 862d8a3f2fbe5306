#include "cli/preview_memory.h"

#include "cli/frame_memory.h"
#include "cli/options.h"

namespace shadowfx {

PreviewRenderer::FrameAdmission PreviewFrameAdmission(uint64_t limit, const std::string& source) {
  return [limit, source](const PreviewRenderer::FrameDemand& d, std::string* refusal) {
    // The whole layer is held already; the frame starts from the reduced one.
    FrameShape shape;
    shape.inputWidth = shape.layerWidth = d.layerWidth;
    shape.inputHeight = shape.layerHeight = d.layerHeight;
    shape.outputWidth = d.frameWidth;
    shape.outputHeight = d.frameHeight;
    shape.composite = d.composite;
    shape.flattened = d.flattened;
    shape.encoderThreads = d.threads;
    // The encoded file is copied out of its stream once more for the answer.
    const uint64_t need = EstimateFramePeak(shape) + 4 * uint64_t(d.frameWidth) * uint64_t(d.frameHeight);
    if (need <= limit) return true;
    *refusal = "the " + std::to_string(d.frameWidth) + "x" + std::to_string(d.frameHeight) + " frame needs " +
               FormatByteSize(need) + " of memory, more than the " + FormatByteSize(limit) + " " + source;
    return false;
  };
}

}  // namespace shadowfx
