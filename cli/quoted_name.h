// File names as the program's lines show them: a name with a control character (a newline
// would split a line in two), a quote or a backslash in double quotes with C escapes, as
// "a\nb.png"; any other name as it is.
#pragma once

#include <string>

namespace shadowfx {

std::string QuotedName(const std::string& name);

}  // namespace shadowfx
