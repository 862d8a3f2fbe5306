// Texts for the host's FormatText and CopyText, which write all they are handed: the module
// knows its destinations and hands over only what fits.
#pragma once

#include "host/records.h"

// text into dst, a buffer of capacity bytes (at most kMessageBytes), through CopyText; a text
// too long is cut at a character boundary first.
void PutText(const UtilCallbacks* u, char* dst, int32_t capacity, const char* text);

// format, whose only conversions are two "%ld" and any "%%", filled with major and minor:
// through FormatText when the result fits dst, else formatted here, cut like PutText's and
// handed over as plain text.
void PutVersionText(const UtilCallbacks* u, char* dst, int32_t capacity, const char* format, long major,
                    long minor);
