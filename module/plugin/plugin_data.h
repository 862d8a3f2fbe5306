// The module's description of itself, built for one registration call and then released.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct EffectEntry {
  std::string nameKey;
  std::string matchName;
  std::string categoryKey;
  std::string entryPoint;
  uint32_t options = 0;
  uint32_t outFlags = 0;
  uint32_t outFlags2 = 0;
};

struct PluginData {
  std::string modulePath;
  std::string extraText;
  std::vector<EffectEntry> effects;
};

constexpr uint32_t kEffectKind = 0x65464B54;  // 'eFKT'
constexpr int32_t kRegisterNumber1 = 13;
constexpr int32_t kRegisterNumber2 = 23;

// Fills an empty record; may throw std::bad_alloc.
void BuildPluginData(PluginData* data);
