// Texts for the host's FormatText and CopyText, which write all they are handed: the module
// knows its destinations and hands over only what fits them.
#pragma once

#include "module/host/records.h"

// text into dst, a buffer of capacity bytes (at most kMessageBytes are used), through
// CopyText; a text too long is cut at a character boundary first. A '%' in it is a '%'.
void PutText(const UtilCallbacks* u, char* dst, int32_t capacity, const char* text);

// format filled with major and minor when its only conversions are two "%ld" and any "%%":
// through FormatText when the result fits dst, else formatted here, cut as PutText cuts and
// handed over as plain text. A text with any other conversion could read arguments that are
// not there, so it goes to PutText as it stands.
void PutVersionText(const UtilCallbacks* u, char* dst, int32_t capacity, const char* format, long major,
                    long minor);
