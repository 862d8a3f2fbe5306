// Worlds for the raster tests: over test-owned memory or hostsim's, read and written as
// reference images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "module/host/types.h"
#include "tests/support/reference_render.h"

namespace testhost {

// A world over memory the test owns; rows may carry padding bytes after the pixels.
struct VectorWorld {
  VectorWorld(int32_t width, int32_t height, bool deep, int32_t paddingBytes = 0, uint8_t fill = 0);
  VectorWorld(const VectorWorld&) = delete;
  VectorWorld& operator=(const VectorWorld&) = delete;
  std::vector<uint8_t> mem;
  PixelWorld world{};
};

ref::Image ReadWorld(const PixelWorld& w);
void WriteWorld(PixelWorld& w, const ref::Image& img);

// Uniformly random channels of the world's depth.
ref::Image RandomImage(int32_t width, int32_t height, bool deep, std::mt19937& rng);

// Equal images, or the first differing pixel and channel.
::testing::AssertionResult SameImage(const ref::Image& got, const ref::Image& want);

}  // namespace testhost
