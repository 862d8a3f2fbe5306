/*
 * Parses "K/N" into a Shard, which is written only when both numbers are in range and K is at most
 * N.
 */
#include "cli/shard.h"

#include <charconv>

namespace shadowfx {
namespace {

bool ParsePositive(const std::string& text, int64_t* value) {
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *value);
  // from_chars stops at the first character that is no digit, so p == end refuses "4x" and the
  // "2/3" left from "1/2/3".
  return ec == std::errc() && p == end && *value >= 1 && *value <= kMaxShards;
}

}  // namespace

bool ParseShard(const std::string& text, Shard* shard) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  Shard s;
  if (!ParsePositive(text.substr(0, slash), &s.index) || !ParsePositive(text.substr(slash + 1), &s.count) ||
      s.index > s.count)
    return false;
  *shard = s;
  return true;
}

}  // namespace shadowfx
