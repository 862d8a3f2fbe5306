/*
 * Joins key, number and default text into single literals at compile time, then lists them in the
 * table the host receives.
 */
#include "module/common/string_table.h"

#define LSTR_KEY "$$$/CN/PixmereLayerStyleSupport/LStr/"
// NAME and N must be string literals, or the pasting fails.
#define ABOUT_TEXT(NAME, N)                                          \
  LSTR_KEY N "=Pixmere " NAME ", v%ld.%ld#{cr}#{cr}"                 \
             "#{cr}#{cr}Recreates Pixmere#{rsquo}s " NAME " layer effect."

// Rows keep StringIndex order: StrBlurOutOfMemory is 8, matching key 0008.
StringTableEntry gStringTable[14] = {
    {LSTR_KEY "0000=unused", 0, 0, 0},
    {LSTR_KEY "0001=Color", 0, 0, 0},
    {LSTR_KEY "0002=Angle", 0, 0, 0},
    {LSTR_KEY "0003=Distance", 0, 0, 0},
    {LSTR_KEY "0004=Blur", 0, 0, 0},
    {LSTR_KEY "0005=Intensity", 0, 0, 0},
    {LSTR_KEY "0006=Glow Type", 0, 0, 0},
    {LSTR_KEY "0007=Center|Edge", 0, 0, 0},
    {LSTR_KEY "0008=Not enough memory to create blur for Pixmere Layer Effect.", 0, 0, 0},
    {ABOUT_TEXT("Drop Shadow", "0009"), 0, 0, 0},
    {ABOUT_TEXT("Inner Shadow", "0010"), 0, 0, 0},
    {ABOUT_TEXT("Inner Glow", "0011"), 0, 0, 0},
    {ABOUT_TEXT("Outer Glow", "0012"), 0, 0, 0},
    {nullptr, -1, -1, 0},
};

// 14 is thirteen texts plus the null row.
StringTableDescriptor gStringTableDescriptor = {"FX", 14, gStringTable, 0};
