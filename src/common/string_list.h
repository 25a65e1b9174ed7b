#pragma once

#include <string>
#include <vector>

namespace tovrik {

// An ordered list of owned byte strings, each in the encoding of the run that holds it: the ANSI
// code page for ProcessFiles, UTF-8 for the installer exports. Entries keep the order in which
// they were appended; nothing here sorts or de-duplicates them.
using StringList = std::vector<std::string>;

} // namespace tovrik
