#include "effect/value_text.h"

#include <charconv>
#include <cmath>

namespace shadowfx {

bool ParseRgb(const std::string& text, Rgb* rgb) {
  std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
  if (hex.size() != 6) return false;
  for (int i = 0; i < 3; ++i) {
    unsigned v = 0;
    const char* b = hex.data() + 2 * i;
    auto [p, ec] = std::from_chars(b, b + 2, v, 16);
    if (ec != std::errc() || p != b + 2) return false;
    (*rgb)[size_t(i)] = uint8_t(v);
  }
  return true;
}

bool ParseDecimal(const std::string& text, double* value) {
  const char* b = text.data();
  const char* end = b + text.size();
  if (b != end && *b == '+') ++b;
  if (b == end || (*b != '-' && *b != '.' && (*b < '0' || *b > '9'))) return false;
  auto [p, ec] = std::from_chars(b, end, *value, std::chars_format::general);
  return ec == std::errc() && p == end && std::isfinite(*value);
}

}  // namespace shadowfx
