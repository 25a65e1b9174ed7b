#include "dll/root_list.h"

namespace tovrik {

static std::uint64_t LoadLittleEndian(const unsigned char *bytes, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = value << 8 | bytes[i];
  }
  return value;
}

std::optional<StringList> DecodeRootList(std::uint64_t listAddress, RootListLayout layout,
                                         const ReadCallerMemory &read) {
  const std::size_t width = layout == RootListLayout::Msvc64 ? 8 : 4;
  const std::size_t elementSize = 16 + 2 * width;
  constexpr std::uint64_t kInlineCapacity = 15; // MSVC's capacity of text within the element
  StringList roots;
  const unsigned char *record = read(listAddress, 2 * width);
  if (record == nullptr) {
    return roots;
  }
  const std::uint64_t first = LoadLittleEndian(record, width);
  const std::uint64_t last = LoadLittleEndian(record + width, width);
  if (last < first || (last - first) % elementSize != 0) {
    return std::nullopt;
  }
  const std::uint64_t count = (last - first) / elementSize;
  for (std::uint64_t i = 0; i < count; ++i) {
    const unsigned char *element = read(first + i * elementSize, elementSize);
    if (element == nullptr) {
      return std::nullopt;
    }
    const std::uint64_t length = LoadLittleEndian(element + 16, width);
    const std::uint64_t capacity = LoadLittleEndian(element + 16 + width, width);
    if (capacity < kInlineCapacity || length > capacity || length > kLongestRootText) {
      return std::nullopt;
    }
    const unsigned char *text = element;
    if (capacity > kInlineCapacity && length != 0) {
      text = read(LoadLittleEndian(element, width), static_cast<std::size_t>(length));
    }
    if (text == nullptr) {
      return std::nullopt;
    }
    roots.emplace_back(reinterpret_cast<const char *>(text), static_cast<std::size_t>(length));
  }
  return roots;
}

} // namespace tovrik
