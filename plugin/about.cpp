#include <cstring>

#include "common/global_data.h"
#include "common/string_table.h"
#include "plugin/command_handlers.h"

namespace {

// A translation is a format only if its conversions are the two version numbers; any other
// would read arguments that are not there.
bool HasOnlyVersionConversions(const char* text) {
  int versions = 0;
  for (const char* p = std::strchr(text, '%'); p != nullptr; p = std::strchr(p, '%')) {
    if (p[1] == '%') {
      p += 2;
    } else if (p[1] == 'l' && p[2] == 'd') {
      ++versions;
      p += 3;
    } else {
      return false;
    }
  }
  return versions == 2;
}

}  // namespace

ErrCode About(InData* in, OutData* out) {
  const char* text = LocalText(in, StrAbout);
  if (text == nullptr) return kErrBadState;
  const UtilCallbacks* u = in->utils;
  if (HasOnlyVersionConversions(text)) {
    u->FormatText(out->message, kMessageBytes, text, 1L, 2L);
  } else {
    u->CopyText(out->message, kMessageBytes, text);
  }
  return kErrNone;
}
