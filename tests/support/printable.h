#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tovrik::test_support {

// A test parameter's text as test discovery can carry it in a test's name: backslashes as
// slashes, spaces as underscores, and bytes outside printable ASCII as <hex>.
inline std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      out += '/';
    } else if (byte == ' ') {
      out += '_';
    } else if (byte < 0x20 || byte >= 0x7F || byte == ';') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out.empty() ? "<empty>" : out;
}

} // namespace tovrik::test_support
