// Random frames for the tests that render many through one loaded module: sizes and every
// control vary, so that each step of the render has work in most frames.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "hostsim/host.h"
#include "hostsim/module.h"
#include "tests/support/test_host.h"

namespace testhost {

struct RandomFrame {
  ref::Image layer;
  hostsim::Controls controls;
  hostsim::RenderSettings settings;
};

// A layer of 1 to maxSide pixels a side; fractions, the blur on or off, both qualities and
// unequal downsampling.
inline RandomFrame MakeRandomFrame(std::mt19937& rng, int maxSide) {
  constexpr Fixed kPixel = 65536;
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto byte = [&] { return static_cast<uint8_t>(pick(0, 255)); };
  RandomFrame f;
  f.layer = RandomImage(pick(1, maxSide), pick(1, maxSide), false, rng);
  f.controls.color = Pixel8{byte(), byte(), byte(), byte()};
  f.controls.angle = pick(0, 360 * kPixel);
  f.controls.distance = pick(0, 12 * kPixel);
  f.controls.blur = pick(0, 3) == 0 ? 0 : pick(1, 8 * kPixel);
  f.controls.intensity = pick(0, 600 * kPixel);
  f.settings.quality = pick(0, 1);
  f.settings.dsxDen = static_cast<uint32_t>(pick(1, 2));
  f.settings.dsyDen = static_cast<uint32_t>(pick(1, 2));
  return f;
}

// Frame setup and render of f through session; *out gets the output world's pixels, and the
// worlds are freed whatever the outcome.
inline ErrCode RenderRandomFrame(hostsim::Session& session, const RandomFrame& f, ref::Image* out) {
  hostsim::Host& host = session.host;
  PixelWorld* layer = host.MakeWorld(f.layer.width, f.layer.height);
  WriteWorld(*layer, f.layer);
  ErrCode err = 0;
  PixelWorld* output = session.RenderFrame(layer, f.controls, f.settings, &err);
  if (output != nullptr) {
    EXPECT_TRUE(host.PaddingIntact(output));
    *out = ReadWorld(*output);
    host.FreeWorld(output);
  }
  host.FreeWorld(layer);
  return err;
}

}  // namespace testhost
