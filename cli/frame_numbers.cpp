#include "cli/frame_numbers.h"

#include <filesystem>

#include "cli/quoted_name.h"

namespace shadowfx {

bool ParseFrameNumbers(const std::string& text, FrameNumbers* mode) {
  if (text == "index") {
    *mode = FrameNumbers::Index;
  } else if (text == "names") {
    *mode = FrameNumbers::Names;
  } else {
    return false;
  }
  return true;
}

bool NumberInName(const std::string& path, int64_t* number) {
  const std::string stem = std::filesystem::path(path).stem().string();
  size_t end = stem.size();
  while (end > 0 && !(stem[end - 1] >= '0' && stem[end - 1] <= '9')) --end;
  size_t start = end;
  while (start > 0 && stem[start - 1] >= '0' && stem[start - 1] <= '9') --start;
  if (start == end) return false;
  // Leading zeros are padding, not digits that could overflow.
  while (start + 1 < end && stem[start] == '0') ++start;
  if (end - start > 18) return false;
  int64_t n = 0;
  for (size_t i = start; i < end; ++i) n = n * 10 + (stem[i] - '0');
  *number = n;
  return true;
}

bool NumberFrames(const std::vector<std::string>& inputs, FrameNumbers mode,
                  std::vector<int64_t>* numbers, std::string* line) {
  numbers->clear();
  for (size_t i = 0; i < inputs.size(); ++i) {
    int64_t n = int64_t(i);
    if (mode == FrameNumbers::Names && (inputs[i] == "-" || !NumberInName(inputs[i], &n))) {
      *line = "shadowfx: " + InputName(inputs[i]) +
              ": no frame number in its name (--frame-numbers names)";
      return false;
    }
    numbers->push_back(n);
  }
  return true;
}

}  // namespace shadowfx
