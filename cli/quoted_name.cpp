#include "cli/quoted_name.h"

#include <algorithm>
#include <cstdio>

namespace shadowfx {
namespace {

bool Control(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

std::string QuotedName(const std::string& name) {
  if (std::none_of(name.begin(), name.end(),
                   [](unsigned char c) { return Control(c) || c == '"' || c == '\\'; }))
    return name;
  std::string quoted = "\"";
  for (const unsigned char c : name) {
    switch (c) {
      case '\n': quoted += "\\n"; break;
      case '\t': quoted += "\\t"; break;
      case '\r': quoted += "\\r"; break;
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      default:
        if (Control(c)) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\x%02x", c);
          quoted += escape;
        } else {
          quoted += char(c);
        }
    }
  }
  return quoted + "\"";
}

std::string InputName(const std::string& input) { return input == "-" ? "standard input" : QuotedName(input); }

}  // namespace shadowfx
