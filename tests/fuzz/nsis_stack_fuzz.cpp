// The decoder of what NSIS hands a plug-in function, on any bytes. Bit 0 of the first byte picks
// the 64-bit layout over the 32-bit one; the next byte is string_size (0 to 255); the rest are the
// installer's memory, each decoder given exactly the bytes it reads from a copy of their own, so
// that reading a byte more is a finding:
//
// - an entry decodes to its next address as stored and its text up to the first NUL, at most
//   string_size units; written back by the encoder it decodes to the same address and to the same
//   text, or where it no longer fits with its NUL, to the longest prefix that does without
//   splitting a surrogate pair; the encoder writes exactly NSIS's entry size, NUL-terminated;
// - extra_parameters decodes to four addresses as stored, and the flags block to fourteen ints;
// - SetDetailsPrint's bits 2 and 4 alone decide where a line goes.

#include "dll/nsis_stack.h"
#include "require.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

using namespace tovrik::nsis;

namespace {

// The bytes in a heap block of exactly their size.
struct Exact {
  explicit Exact(std::string_view bytes)
      : size(bytes.size()),
        block(std::make_unique<char[]>(bytes.size() + (bytes.empty() ? 1 : 0))) {
    std::memcpy(block.get(), bytes.data(), bytes.size());
  }
  std::string_view View() const { return std::string_view(block.get(), size); }
  std::size_t size;
  std::unique_ptr<char[]> block;
};

std::uint64_t Load(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

void CheckEntry(std::string_view memory, Layout layout, std::size_t stringSize) {
  const std::size_t width = AddressWidth(layout);
  const std::size_t readSize = StackEntryReadSize(layout, stringSize);
  const Exact exact(memory.substr(0, readSize));
  const std::optional<StackEntry> entry = DecodeStackEntry(exact.View(), layout, stringSize);
  Require(entry.has_value() == (memory.size() >= readSize), "an entry decodes where it is whole");
  if (!entry) {
    return;
  }
  Require(entry->next == Load(memory, 0, width), "the next address is as stored");
  Require(entry->text.size() <= stringSize, "no more than string_size units");
  for (std::size_t i = 0; i < entry->text.size(); ++i) {
    Require(entry->text[i] != 0 && entry->text[i] == Load(memory, width + 2 * i, 2),
            "the text is the units as stored, before any NUL");
  }
  Require(entry->text.size() == stringSize || Load(memory, width + 2 * entry->text.size(), 2) == 0,
          "the text ends at a NUL or at string_size");

  const std::string written = EncodeStackEntry(entry->next, entry->text, layout, stringSize);
  if (stringSize == 0) {
    Require(written.empty(), "no entry without room for a NUL");
    return;
  }
  Require(written.size() == StackEntrySize(layout, stringSize), "NSIS's entry size");
  const Exact again(written);
  const std::optional<StackEntry> back = DecodeStackEntry(again.View(), layout, stringSize);
  Require(back && back->next == entry->next, "written back, the address is the same");
  std::size_t kept = std::min(entry->text.size(), stringSize - 1);
  if (kept < entry->text.size() && kept > 0 && entry->text[kept - 1] >= 0xD800 &&
      entry->text[kept - 1] <= 0xDBFF) {
    --kept;
  }
  Require(back->text == entry->text.substr(0, kept),
          "written back, the text or its fitting prefix");
  Require(Load(written, width + 2 * kept, 2) == 0, "NUL-terminated within string_size");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const Layout layout = data[0] & 1 ? Layout::Bits64 : Layout::Bits32;
  const std::size_t stringSize = data[1];
  const std::string_view memory(reinterpret_cast<const char *>(data + 2), size - 2);
  CheckEntry(memory, layout, stringSize);

  const std::size_t width = AddressWidth(layout);
  const Exact extraBytes(memory.substr(0, ExtraParametersSize(layout)));
  const std::optional<ExtraParameters> extra = DecodeExtraParameters(extraBytes.View(), layout);
  Require(extra.has_value() == (memory.size() >= 4 * width), "extra_parameters where whole");
  if (extra) {
    Require(extra->execFlags == Load(memory, 0, width) &&
                extra->executeCodeSegment == Load(memory, width, width) &&
                extra->validateFilename == Load(memory, 2 * width, width) &&
                extra->registerPluginCallback == Load(memory, 3 * width, width),
            "four addresses as stored");
  }

  const Exact flagBytes(memory.substr(0, kExecFlagsSize));
  const std::optional<ExecFlags> flags = DecodeExecFlags(flagBytes.View());
  Require(flags.has_value() == (memory.size() >= kExecFlagsSize), "the flags where whole");
  if (flags) {
    for (std::size_t k = 0; k < kFlagCount; ++k) {
      const std::int32_t value = (*flags)[static_cast<Flag>(k)];
      Require(static_cast<std::uint32_t>(value) == Load(memory, 4 * k, 4), "each int as stored");
      const DetailsPrint print = DecodeDetailsPrint(value);
      Require(print.list == ((value & 2) == 0) && print.text == ((value & 4) == 0),
              "bits 2 and 4 alone say where a line goes");
    }
  }
  return 0;
}
