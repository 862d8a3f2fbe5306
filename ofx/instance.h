// One effect instance: its clips and parameters, and how a frame of it lies at a time and
// render scale (the module's frame for the source's region of definition).
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "ofx/effect_slots.h"
#include "ofx/frame_geometry.h"
#include "ofx/host_suites.h"
#include "ofx/parameters.h"

namespace shadowfx_ofx {

struct Instance {
  OfxImageEffectHandle handle = nullptr;
  OfxImageClipHandle source = nullptr;
  OfxImageClipHandle output = nullptr;
  ParamHandles params;
  // The failure last told the user, until a render succeeds: a host that renders a frame
  // in many tiles hears of it once.
  std::mutex toldLock;
  std::string told;
  std::atomic<bool> hasTold{false};
};

// The instance data of an effect's instance, or null.
Instance* InstanceOf(const void* handle);

// A failed render told to the user (a persistent error where the host has them), unless it
// is what was told last; and forgotten (cleared) when a render succeeds.
void TellFailure(Instance& instance, const std::string& text);
void ForgetFailure(Instance& instance);

// What an action asks about: a time and a render scale (from its in-arguments), draft or not.
struct FrameQuery {
  OfxTime time = 0;
  double scaleX = 1, scaleY = 1;
  bool draft = false;
};
FrameQuery QueryOf(const Props& inArgs);

// A frame of the instance resolved: its values, the module's scale and controls, and where
// everything lies.
struct FrameLayout {
  EffectValues values;
  ModuleScale scale;
  hostsim::Controls controls;  // as the module is given them
  Placement place;
  double pixelAspect = 1;
  // The source's region of definition as the host gave it, on the canonical plane, with
  // infinite edges at the project's frame.
  OfxRectD sourceRegion{0, 0, 0, 0};
  // The frame the module needs before its cap; beyond the cap the frame is refused.
  int64_t fullWidth = 0, fullHeight = 0;
  bool Fits() const;
  std::string LimitMessage() const;
};

// False with *cause set when the values cannot be read or the module's frame setup fails.
bool LayOut(const Instance& instance, const FrameQuery& query, EffectSlot& slot, FrameLayout* layout,
            std::string* cause);

// Pixel coordinates at the query's scale and back.
PixelRect ToPixels(const OfxRectD& r, const FrameQuery& query, double pixelAspect);
OfxRectD ToCanonical(const PixelRect& r, const FrameQuery& query, double pixelAspect);

}  // namespace shadowfx_ofx
