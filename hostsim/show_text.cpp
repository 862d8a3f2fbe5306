// The markup a host resolves when it shows one of the module's texts.
#include <string>

#include "hostsim/host.h"

namespace hostsim {

// Each position is tried against the tokens in order, and replaced text goes straight to the
// result, so it is not scanned for markup again.
std::string Host::ShowText(const std::string& text, int year) {
  struct Token {
    const char* markup;
    std::string shown;
  };
  const Token tokens[] = {
      {"#{cr}", "\n"},
      {"#{copy}", "\xC2\xA9"},
      {"#{rsquo}", "\xE2\x80\x99"},
      {"{{*CopyYear*}}", std::to_string(year)},
  };
  std::string shown;
  shown.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool matched = false;
    for (const Token& t : tokens) {
      const size_t len = std::char_traits<char>::length(t.markup);
      // compare clips its span at the end of text, so a token cut short there, such as a final
      // "#{cr", fails to match and is copied character by character.
      if (text.compare(i, len, t.markup) == 0) {
        shown += t.shown;
        i += len;
        matched = true;
        break;
      }
    }
    if (!matched) shown += text[i++];
  }
  return shown;
}

}  // namespace hostsim
