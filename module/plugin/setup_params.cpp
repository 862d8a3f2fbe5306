/*
 * Declares five parameters to the host: colour, angle, then the distance, blur and intensity
 * sliders. A single record is cleared, filled and handed to AddParam for each of them, and the
 * first error ends the setup with the earlier parameters already added.
 */
#include <cstring>

#include "module/common/global_data.h"
#include "module/common/host_text.h"
#include "module/common/string_table.h"
#include "module/plugin/command_handlers.h"

namespace {

struct SliderSpec {
  int32_t nameIndex;
  Fixed deflt;
  Fixed max;
};

constexpr Pixel8 kOpaqueBlack{255, 0, 0, 0};
// 120 in 16.16 fixed point: 0x78 is 120.
constexpr Fixed kAngleDefault = 0x780000;
// In whole units, distance starts at 5 of 300, blur at 5 of 50 and intensity at 0 of 600. The rows
// are added in this order, which settles each slider's index.
constexpr SliderSpec kSliders[] = {
    {StrDistance, 0x50000, 0x12C0000},
    {StrBlur, 0x50000, 0x320000},
    {StrIntensity, 0, 0x2580000},
};

void Declare(InData* in, ParamDef* def, int32_t type, int32_t nameIndex) {
  // Only the type, name and value area are set; the rest of the record stays zero.
  def->type = type;
  const char* name = LocalText(in, nameIndex);
  // A missing text leaves the name empty instead of failing the setup.
  PutText(in->utils, def->name, kParamNameBytes, name != nullptr ? name : "");
  def->flags = 0;
}

}  // namespace

ErrCode SetupParams(InData* in, OutData* out, ParamDef*[], PixelWorld*) {
  if (GlobalDataOf(in) == nullptr) return kErrBadState;
  ParamDef def;

  std::memset(&def, 0, sizeof def);
  Declare(in, &def, kParamColor, StrColor);
  def.u.color.value = kOpaqueBlack;
  def.u.color.deflt = kOpaqueBlack;
  if (ErrCode err = in->AddParam(in->effectRef, -1, &def)) return err;

  std::memset(&def, 0, sizeof def);
  Declare(in, &def, kParamAngle, StrAngle);
  def.u.angle.value = kAngleDefault;
  def.u.angle.deflt = kAngleDefault;
  if (ErrCode err = in->AddParam(in->effectRef, -1, &def)) return err;

  for (const SliderSpec& s : kSliders) {
    // The value area is a union, so bytes of the previous parameter would otherwise show through.
    std::memset(&def, 0, sizeof def);
    Declare(in, &def, kParamSlider, s.nameIndex);
    SliderParam& p = def.u.slider;
    p.value = s.deflt;
    p.validMin = 0;
    p.validMax = s.max;
    p.sliderMin = 0;
    p.sliderMax = s.max;
    p.deflt = s.deflt;
    p.display = 1;
    if (ErrCode err = in->AddParam(in->effectRef, -1, &def)) return err;
  }

  // The five added above plus the input layer, parameter 0.
  out->paramCount = 6;
  return kErrNone;
}
