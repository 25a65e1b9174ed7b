#include "dll/nsis_stack.h"

namespace tovrik::nsis {

namespace {

std::uint64_t LoadLittleEndian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

void StoreLittleEndian(std::string &bytes, std::size_t at, std::size_t width, std::uint64_t value) {
  for (std::size_t i = 0; i < width; ++i) {
    bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
  }
}

bool IsHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

} // namespace

std::size_t AddressWidth(Layout layout) {
  return layout == Layout::Bits64 ? 8 : 4;
}

std::optional<ExecFlags> DecodeExecFlags(std::string_view bytes) {
  if (bytes.size() < kExecFlagsSize) {
    return std::nullopt;
  }
  ExecFlags flags;
  for (std::size_t i = 0; i < kFlagCount; ++i) {
    flags.values[i] = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(LoadLittleEndian(bytes, FlagOffset(static_cast<Flag>(i)), 4)));
  }
  return flags;
}

DetailsPrint DecodeDetailsPrint(std::int32_t statusUpdate) {
  return {(statusUpdate & 2) == 0, (statusUpdate & 4) == 0};
}

std::size_t ExtraParametersSize(Layout layout) {
  return 4 * AddressWidth(layout);
}

std::optional<ExtraParameters> DecodeExtraParameters(std::string_view bytes, Layout layout) {
  const std::size_t width = AddressWidth(layout);
  if (bytes.size() < ExtraParametersSize(layout)) {
    return std::nullopt;
  }
  return ExtraParameters{LoadLittleEndian(bytes, 0, width), LoadLittleEndian(bytes, width, width),
                         LoadLittleEndian(bytes, 2 * width, width),
                         LoadLittleEndian(bytes, 3 * width, width)};
}

std::size_t StackHeaderSize(Layout layout) {
  return 2 * AddressWidth(layout); // an address and a unit, padded to the next address
}

std::size_t StackEntrySize(Layout layout, std::size_t stringSize) {
  return StackHeaderSize(layout) + 2 * stringSize;
}

std::size_t StackEntryReadSize(Layout layout, std::size_t stringSize) {
  return AddressWidth(layout) + 2 * stringSize;
}

std::optional<StackEntry> DecodeStackEntry(std::string_view bytes, Layout layout,
                                           std::size_t stringSize) {
  const std::size_t width = AddressWidth(layout);
  if (bytes.size() < StackEntryReadSize(layout, stringSize)) {
    return std::nullopt;
  }
  StackEntry entry;
  entry.next = LoadLittleEndian(bytes, 0, width);
  for (std::size_t i = 0; i < stringSize; ++i) {
    const auto unit = static_cast<char16_t>(LoadLittleEndian(bytes, width + 2 * i, 2));
    if (unit == 0) {
      break;
    }
    entry.text.push_back(unit);
  }
  return entry;
}

std::string EncodeStackEntry(std::uint64_t next, std::u16string_view text, Layout layout,
                             std::size_t stringSize) {
  if (stringSize == 0) {
    return std::string();
  }
  const std::size_t width = AddressWidth(layout);
  std::string bytes(StackEntrySize(layout, stringSize), '\0');
  StoreLittleEndian(bytes, 0, width, next);
  std::size_t units = std::min(text.size(), stringSize - 1);
  if (units < text.size() && units > 0 && IsHighSurrogate(text[units - 1])) {
    --units; // the pair's low half did not fit
  }
  for (std::size_t i = 0; i < units; ++i) {
    StoreLittleEndian(bytes, width + 2 * i, 2, text[i]);
  }
  return bytes;
}

} // namespace tovrik::nsis
