// File names as the program's lines show them: a name with a control character (a newline
// would split a line in two), a quote or a backslash in double quotes with C escapes, as
// "a\nb.png"; any other name as it is.
#pragma once

#include <string>

namespace shadowfx {

std::string QuotedName(const std::string& name);

// A file read as input (a layer, a settings file) as lines show it: "standard input" for -.
std::string InputName(const std::string& input);

}  // namespace shadowfx
