// The one record the module keeps between commands.
#pragma once

#include "module/host/records.h"

struct GlobalData {
  void* stringTable;
};

// Null when the host calls without a successful global setup.
inline GlobalData* GlobalDataOf(const InData* in) {
  if (in == nullptr || in->globalData == nullptr || *in->globalData == nullptr) return nullptr;
  return static_cast<GlobalData*>(*in->globalData);
}

// The localised text at index, or null when there is no table to ask.
inline const char* LocalText(const InData* in, int32_t index) {
  const GlobalData* g = GlobalDataOf(in);
  if (g == nullptr || in->StringTableGet == nullptr) return nullptr;
  return in->StringTableGet(g->stringTable, index, 0, 0);
}
