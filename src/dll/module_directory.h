#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tovrik {

inline constexpr std::size_t kModuleDirectorySize = 260;

// The library's own directory, ending in a backslash, as NUL-terminated text; empty until a call
// has found it. One buffer for the whole process: calls must come one at a time.
extern char ModuleDirectory[kModuleDirectorySize];

// Rewrites ModuleDirectory from the file name of the module "TOVRIK.DLL" (of the executable when
// the library was loaded under another name), in the ANSI code page exactly or by its 8.3 form.
// False, with ModuleDirectory empty, when the directory cannot be known exactly: the name cannot
// be had or holds no backslash, the directory has neither form, or with its backslash and NUL it
// does not fit the buffer.
bool FindModuleDirectory();

// The directory of this very copy of the library, in UTF-8, for the installer exports, which take
// every path in UTF-8: nullopt where its name cannot be had or holds no backslash. It keeps
// nothing between calls, so that calls from several threads, and two copies of the library in
// one process, each find their own.
std::optional<std::string> FindModuleDirectoryUtf8();

} // namespace tovrik
