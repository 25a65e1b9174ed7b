#pragma once

#include <string>
#include <vector>

namespace tovrik {

// An ordered list of owned byte strings in the process's ANSI code page. Entries keep the order
// in which they were appended; nothing here sorts or de-duplicates them.
using StringList = std::vector<std::string>;

} // namespace tovrik
