#include "cli/output_names.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "cli/quoted_name.h"

namespace shadowfx {
namespace {

namespace fs = std::filesystem;

// A frame number has at most this many digits (frame_numbers.h).
constexpr int kMostPadding = 18;

const char* const kFields = "the fields are {dir}, {stem}, {frame} and {frame:0N}; {{ and }} are braces";

// Where a name leads, so that two spellings of one file are seen as one.
std::string Resolved(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) p = fs::absolute(path, ec).lexically_normal();
  return p.string();
}

bool IsDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char d) { return d >= '0' && d <= '9'; });
}

// What is wrong with the digits of {frame:DIGITS}, or empty for a zero and a width from 1 to
// kMostPadding.
std::string PaddingMistake(const std::string& digits) {
  const std::string most = std::to_string(kMostPadding);
  if (digits[0] != '0') return "the width needs its zero in front: {frame:0" + digits + "}";
  // Shown as the number looks (0001), rather than as its count of digits.
  if (digits.size() > 3 || (digits.size() == 3 && digits[1] == '0'))
    return "give the number of digits after the zero: {frame:0" + std::to_string(digits.size()) + "} pads to " +
           std::to_string(digits.size());
  const int width = std::stoi(digits.substr(1));
  if (width < 1 || width > kMostPadding)
    return "pads to " + std::to_string(width) + " digits; a frame number has 1 to " + most +
           ", so the width is 1 to " + most;
  return {};
}

}  // namespace

std::string PrintfField(const std::string& text) {
  for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
    size_t end = at + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end >= text.size() || text[end] != 'd') continue;
    const std::string digits = text.substr(at + 1, end - at - 1);
    const std::string field = digits.empty()      ? "{frame}"
                              : digits.size() > 2 ? "{frame:0N}"
                                                  : "{frame:0" + std::to_string(std::stoi(digits)) + "}";
    return text.substr(at, end - at + 1) + " is a printf field, which is not read here; use " + field;
  }
  return {};
}

bool IsOutputPattern(const std::string& output) {
  return output.find_first_of("{}") != std::string::npos;
}

bool OutputPattern::Parse(const std::string& text, std::string* cause) {
  pieces_.clear();
  if (std::string printf = PrintfField(text); !printf.empty()) {
    *cause = printf;
    return false;
  }
  auto literal = [this](char c) {
    if (pieces_.empty() || pieces_.back().kind != Piece::Text) pieces_.push_back({});
    pieces_.back().text += c;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        literal('}');
        ++i;
        continue;
      }
      *cause = "a '}' closes no field; " + std::string(kFields);
      return false;
    }
    if (c != '{') {
      literal(c);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '{') {
      literal('{');
      ++i;
      continue;
    }
    const size_t close = text.find('}', i);
    if (close == std::string::npos) {
      *cause = "a '{' opens a field that is not closed; " + std::string(kFields);
      return false;
    }
    const std::string field = text.substr(i + 1, close - i - 1);
    Piece piece;
    if (field == "dir") {
      piece.kind = Piece::Dir;
    } else if (field == "stem") {
      piece.kind = Piece::Stem;
    } else if (field == "frame") {
      piece.kind = Piece::Frame;
    } else if (field.rfind("frame:", 0) == 0 && IsDigits(field.substr(6))) {
      const std::string spec = field.substr(6);
      if (std::string why = PaddingMistake(spec); !why.empty()) {
        *cause = "{" + field + "}: " + why;
        return false;
      }
      piece.kind = Piece::Frame;
      piece.width = std::stoi(spec);
    } else {
      *cause = "unknown field {" + field + "}; " + kFields;
      return false;
    }
    pieces_.push_back(piece);
    i = close;
  }
  return true;
}

bool OutputPattern::UsesStem() const {
  return std::any_of(pieces_.begin(), pieces_.end(), [](const Piece& p) { return p.kind == Piece::Stem; });
}

std::string OutputPattern::Expand(const std::string& input, int64_t frame) const {
  std::string name;
  for (const Piece& p : pieces_) {
    switch (p.kind) {
      case Piece::Text:
        name += p.text;
        break;
      case Piece::Dir: {
        const fs::path parent = input == "-" ? fs::path() : fs::path(input).parent_path();
        name += parent.empty() ? std::string(".") : parent.string();
        break;
      }
      case Piece::Stem:
        name += InputStem(input);
        break;
      case Piece::Frame: {
        const std::string digits = std::to_string(frame);
        if (int(digits.size()) < p.width) name.append(size_t(p.width) - digits.size(), '0');
        name += digits;
        break;
      }
    }
  }
  // {dir} of a name in the working folder: "a_shadow.png" rather than "./a_shadow.png".
  while (name.size() > 2 && name[0] == '.' && name[1] == '/') name.erase(0, 2);
  return name;
}

std::string InputStem(const std::string& input) {
  return input == "-" ? std::string("stdin") : fs::path(input).stem().string();
}

bool IsPngName(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".png";
}

bool CheckOutputNames(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                      std::string* line) {
  std::map<std::string, size_t> inputAt;  // resolved input -> its index
  for (size_t i = 0; i < inputs.size(); ++i)
    if (inputs[i] != "-") inputAt.emplace(Resolved(inputs[i]), i);
  std::map<std::string, size_t> taken;  // resolved output -> the input writing it
  for (size_t i = 0; i < outputs.size(); ++i) {
    const std::string& out = outputs[i];
    const std::string file = fs::path(out).filename().string();
    if (out.empty() || out.back() == '/' || file.empty() || file == "." || file == "..") {
      *line = "shadowfx: " + InputName(inputs[i]) + ": its output '" + QuotedName(out) + "' names no file";
      return false;
    }
    if (!IsPngName(out)) {
      *line = "shadowfx: " + QuotedName(out) + ": only PNG files are written; give the output a .png name";
      return false;
    }
    const std::string resolved = Resolved(out);
    if (auto it = inputAt.find(resolved); it != inputAt.end()) {
      // A folder of layers given whole also holds the shadows an earlier run wrote beside them.
      *line = it->second == i ? "shadowfx: " + QuotedName(out) + ": is the input file; choose another output"
                              : "shadowfx: " + InputName(inputs[i]) + ": its output " + QuotedName(out) +
                                    " is also an input; choose another output or leave it out of the inputs";
      return false;
    }
    auto [it, fresh] = taken.emplace(resolved, i);
    if (!fresh) {
      *line = "shadowfx: " + InputName(inputs[i]) + ": its output " + QuotedName(out) + " is also that of " +
              InputName(inputs[it->second]);
      return false;
    }
  }
  return true;
}

}  // namespace shadowfx
