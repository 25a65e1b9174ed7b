#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Little-endian loads from bytes read out of a file, shared by the header reader and the metadata
// reader. Every load is made after the size it needs was checked; at() makes one that was not a
// throw, which the fuzz targets see, rather than a read of whatever lies past the bytes.

namespace tovrik {

inline std::uint8_t Load8(const std::string &bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes.at(at));
}

inline std::uint16_t Load16(const std::string &bytes, std::size_t at) {
  return static_cast<std::uint16_t>(Load8(bytes, at) | Load8(bytes, at + 1) << 8);
}

inline std::uint32_t Load32(const std::string &bytes, std::size_t at) {
  return std::uint32_t{Load16(bytes, at)} | std::uint32_t{Load16(bytes, at + 2)} << 16;
}

inline std::uint64_t Load64(const std::string &bytes, std::size_t at) {
  return std::uint64_t{Load32(bytes, at)} | std::uint64_t{Load32(bytes, at + 4)} << 32;
}

} // namespace tovrik
