// Which frame of a sequence each input is: its index in the input order, or the number in
// its name as image sequences are numbered (shot_0047.png is frame 47). Keyframes, shards
// and the {frame} of output names all go by it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shadowfx {

enum class FrameNumbers {
  Index,  // 0, 1, 2... in input order, over every input of the run
  Names,  // the last run of digits in the file's name, its extension left out
};

// "index" or "names".
bool ParseFrameNumbers(const std::string& text, FrameNumbers* mode);

// The last run of digits in the name of path without its extension, or false when there
// is none (or it does not fit 18 digits).
bool NumberInName(const std::string& path, int64_t* number);

// Each input's frame number. False with *line set (one error line) when an input has no
// number in its name.
bool NumberFrames(const std::vector<std::string>& inputs, FrameNumbers mode,
                  std::vector<int64_t>* numbers, std::string* line);

}  // namespace shadowfx
