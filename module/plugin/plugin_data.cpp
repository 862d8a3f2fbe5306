/*
 * Fills in the module's path and its single effect entry for registration.
 */
#include "module/plugin/plugin_data.h"

void BuildPluginData(PluginData* data) {
  data->modulePath = "Plug-Ins/Effects/LMX_Drop_Shadow";
  data->extraText.clear();
  EffectEntry e;
  e.nameKey = "$$$/CN/Effect/Name/PixmereDropShadow=Pixmere Drop Shadow";
  e.matchName = "ZEFO LMX Drop Shadow";
  e.categoryKey = "$$$/Vistrel/FiltersAndEffects/Category/PixmereLayerEffects=Pixmere Layer Effects";
  e.entryPoint = "FilterMain";
  e.options = 0;
  // These two values equal the flags GlobalSetup ORs into OutData; keep both places in step.
  e.outFlags = 0x200200;
  e.outFlags2 = 0x8000000;
  data->effects.push_back(std::move(e));
}
