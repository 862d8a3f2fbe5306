// The module's localised texts: keyed defaults handed to the host, which translates.
#pragma once

#include <cstdint>

struct StringTableEntry {
  const char* text;  // "key=default"; null ends the table
  intptr_t reserved1;
  intptr_t reserved2;
  intptr_t reserved3;
};

struct StringTableDescriptor {
  const char* name;
  intptr_t count;  // includes the terminating entry
  StringTableEntry* entries;
  intptr_t reserved;
};

// Indices of the texts the module fetches.
enum StringIndex : int32_t {
  StrColor = 1,
  StrAngle = 2,
  StrDistance = 3,
  StrBlur = 4,
  StrIntensity = 5,
  StrBlurOutOfMemory = 8,
  StrAbout = 9,
};

constexpr int32_t kStringTableCreateFlags = 0x1020;

// Writable because the host is handed its address; only the texts are constant.
extern StringTableDescriptor gStringTableDescriptor;
extern StringTableEntry gStringTable[14];
