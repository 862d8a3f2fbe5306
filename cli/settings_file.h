// --settings FILE: a render's settings as a JSON object with the keys of the preview's
// requests (color, angle, distance, blur, intensity, quality, downsample, view,
// compression) and the background colour the preview's Copy command carries, each a string
// or a number written as an option's value would be:
//   {"color": "202060", "angle": 135, "distance": "0=5,47=30", "view": "composite"}
// The values are checked by the options' own checks; options given on the command line win.
#pragma once

#include <map>
#include <string>

namespace shadowfx {

struct SettingsFile {
  std::string path;  // as messages name it ("standard input" for -)
  std::map<std::string, std::string> values;  // key -> the text an option would carry
};

// path "-" reads standard input. False with *line set to one error line: a file that cannot be read, is not JSON, is not an
// object, has a key that is no setting or given twice, or a value that is neither a string
// nor a number.
bool ReadSettingsFile(const std::string& path, SettingsFile* file, std::string* line);

}  // namespace shadowfx
