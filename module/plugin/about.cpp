/*
 * Passes the localized about text and the numbers 1 and 2 to PutVersionText; without the text,
 * nothing is written.
 */
#include "module/common/global_data.h"
#include "module/common/host_text.h"
#include "module/common/string_table.h"
#include "module/plugin/command_handlers.h"

ErrCode About(InData* in, OutData* out) {
  const char* text = LocalText(in, StrAbout);
  if (text == nullptr) return kErrBadState;
  PutVersionText(in->utils, out->message, kMessageBytes, text, 1L, 2L);
  return kErrNone;
}
