/*
 * Pins the contents of the global string table entry by entry, so a changed key, default text,
 * order or reserved value fails here. One test checks the descriptor and the closing entry, the
 * other the thirteen texts before it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "module/common/string_table.h"

namespace {

TEST(StringTable, DescriptorCountsTheTerminatingEntry) {
  EXPECT_STREQ(gStringTableDescriptor.name, "FX");
  EXPECT_EQ(gStringTableDescriptor.count, 14);
  EXPECT_EQ(gStringTableDescriptor.entries, gStringTable);
  EXPECT_EQ(gStringTableDescriptor.reserved, 0);
  // The count of 14 is thirteen texts plus this entry, whose null text and -1 fields set it apart
  // from the others, which hold 0 there.
  const StringTableEntry& end = gStringTable[13];
  EXPECT_EQ(end.text, nullptr);
  EXPECT_EQ(end.reserved1, -1);
  EXPECT_EQ(end.reserved2, -1);
  EXPECT_EQ(end.reserved3, 0);
}

TEST(StringTable, EveryEntryIsKeyedByItsIndex) {
  const char* defaults[13] = {
      "unused", "Color", "Angle", "Distance", "Blur", "Intensity", "Glow Type", "Center|Edge",
      "Not enough memory to create blur for Pixmere Layer Effect.",
      "Pixmere Drop Shadow, v%ld.%ld#{cr}#{cr}#{cr}#{cr}Recreates Pixmere#{rsquo}s Drop Shadow layer effect.",
      "Pixmere Inner Shadow, v%ld.%ld#{cr}#{cr}#{cr}#{cr}Recreates Pixmere#{rsquo}s Inner Shadow layer effect.",
      "Pixmere Inner Glow, v%ld.%ld#{cr}#{cr}#{cr}#{cr}Recreates Pixmere#{rsquo}s Inner Glow layer effect.",
      "Pixmere Outer Glow, v%ld.%ld#{cr}#{cr}#{cr}#{cr}Recreates Pixmere#{rsquo}s Outer Glow layer effect.",
  };
  for (int i = 0; i < 13; ++i) {
    char key[64];
    // The index is padded to four digits, so entry 5 must read as the key ending in "0005="
    // followed directly by "Intensity".
    std::snprintf(key, sizeof key, "$$$/CN/PixmereLayerStyleSupport/LStr/%04d=", i);
    ASSERT_NE(gStringTable[i].text, nullptr);
    EXPECT_EQ(std::string(gStringTable[i].text), std::string(key) + defaults[i]) << i;
    EXPECT_EQ(gStringTable[i].reserved1, 0);
    EXPECT_EQ(gStringTable[i].reserved2, 0);
    EXPECT_EQ(gStringTable[i].reserved3, 0);
  }
}

}  // namespace
