/*
 * Turns one small JSON object, from a file or standard input, into setting names with their values
 * as text. ReadSettingsFile reads the bytes under a size limit, parses them while watching for
 * repeated keys, then checks each key against kKeys and each value's type. Whether a value makes
 * sense for its setting is not judged here. The first problem ends the call with false and one
 * finished error line.
 */
#include "cli/settings_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "cli/quoted_name.h"

namespace shadowfx {
namespace {

using nlohmann::json;

// The preview's request keys, and the background its Copy command carries.
const char* const kKeys[] = {"color",      "angle", "distance",    "blur",      "intensity",
                             "quality",    "downsample", "view",   "compression", "background"};
constexpr std::streamsize kMaxBytes = 1 << 20;

bool Known(const std::string& key) {
  for (const char* k : kKeys)
    if (key == k) return true;
  return false;
}

std::string KeyList() {
  std::string list;
  for (const char* k : kKeys) list += (list.empty() ? "" : ", ") + std::string(k);
  return list;
}

// The parser's message without its "[json.exception...] " tag.
std::string Plain(const std::string& what) {
  // rfind from position 0 can match only at the very start, so it serves as a prefix test; a
  // message without the tag is returned unchanged.
  const size_t end = what.find("] ");
  return what.rfind("[json.", 0) == 0 && end != std::string::npos ? what.substr(end + 2) : what;
}

}  // namespace

bool ReadSettingsFile(const std::string& path, SettingsFile* file, std::string* line) {
  const bool standardInput = path == "-";
  const std::string shown = InputName(path);
  const std::string at = "shadowfx: " + shown + ": ";
  std::error_code ec;
  if (!standardInput && std::filesystem::is_directory(path, ec)) {
    *line = at + "is a folder, not a settings file";
    return false;
  }
  std::ifstream opened;
  if (!standardInput) {
    opened.open(path, std::ios::binary);
    if (!opened) {
      *line = at + "cannot open: " + std::strerror(errno);
      return false;
    }
  }
  std::istream& in = standardInput ? std::cin : opened;
  // One byte above the limit tells a full file from an oversized one: 1048576 bytes pass, while a
  // larger input yields 1048577 and is refused without being read further.
  std::string text(size_t(kMaxBytes) + 1, '\0');
  in.read(text.data(), kMaxBytes + 1);
  // A file shorter than the buffer sets eof and fail but not bad, so the usual short read is no
  // error.
  if (in.bad()) {
    *line = at + "cannot read: " + std::strerror(errno);
    return false;
  }
  if (in.gcount() > kMaxBytes) {
    *line = at + "is larger than a settings file may be (1M)";
    return false;
  }
  // Drops the unused zero bytes, which the parser would otherwise reject as trailing content.
  text.resize(size_t(in.gcount()));

  std::string duplicate;
  std::set<std::string> seen;
  // The parsed object keeps one value per key, so repeats must be caught during parsing. Depth 1
  // is the outermost object's keys; returning true keeps every element.
  const json::parser_callback_t noteKeys = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second &&
        duplicate.empty())
      duplicate = parsed.get<std::string>();
    return true;
  };
  json settings;
  try {
    settings = json::parse(text, noteKeys);
  } catch (const json::exception& e) {
    *line = at + "not valid JSON: " + Plain(e.what());
    return false;
  }
  if (!settings.is_object()) {
    *line = at + "must hold one JSON object, such as {\"distance\": 24}";
    return false;
  }
  if (!duplicate.empty()) {
    *line = at + duplicate + ": given more than once";
    return false;
  }
  // Filled apart from *file, which therefore stays untouched when a later key or value is refused.
  SettingsFile result;
  result.path = shown;
  for (const auto& [key, value] : settings.items()) {
    if (!Known(key)) {
      *line = at + "'" + key + "' is not a setting; the settings are " + KeyList();
      return false;
    }
    std::string text;
    if (value.is_string()) {
      text = value.get<std::string>();
    } else if (value.is_number_integer()) {
      // The parser stores 24 as unsigned and -5 as signed; each is read in its own type to keep
      // the full 64-bit range.
      text = value.is_number_unsigned() ? std::to_string(value.get<uint64_t>())
                                        : std::to_string(value.get<int64_t>());
    } else if (value.is_number_float()) {
      text = value.dump();
    } else {
      *line = at + key + ": must be a string or a number, not " + value.type_name();
      return false;
    }
    result.values[key] = text;
  }
  *file = std::move(result);
  return true;
}

}  // namespace shadowfx
