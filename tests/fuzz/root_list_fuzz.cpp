// The root-list decoder on a caller's memory, in both layouts: bit 1 of the first byte picks
// MSVC's 64-bit vector (an image above 4 GiB) over its 32-bit one, and bit 0 the image:
//
// - even: a consistent list laid out as the caller's compiler does, from records of a kind byte
//   (inline, heap with capacity equal to length, heap with capacity above it, empty), a length
//   and the text; it must decode to exactly those roots;
// - odd: the rest of the input is the memory itself, list record first; whatever it holds, a
//   list comes out only where the record spans whole elements, each a possible MSVC string
//   (capacity 15 or more, and not below a length of at most kLongestRootText), one root each,
//   every root text of that memory.
//
// Each read is served from a copy of exactly the bytes asked for, so that reading a byte more is
// a finding, and the copies and the image are compared afterwards: nothing may be written.

#include "dll/root_list.h"
#include "require.h"

#include "caller_image.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace tovrik;
using tovrik::test_support::CallerImage;
using tovrik::test_support::Root;

namespace {

struct Reads {
  struct Copy {
    std::uint64_t address;
    std::size_t size;
    std::unique_ptr<unsigned char[]> bytes;
  };
  std::vector<Copy> copies;
};

std::optional<StringList> Decode(const CallerImage &image, RootListLayout layout,
                                 std::uint64_t list) {
  Reads reads;
  const ReadCallerMemory inImage = image.Reader();
  std::optional<StringList> roots =
      DecodeRootList(list, layout, [&](std::uint64_t address, std::size_t size) {
        const unsigned char *bytes = inImage(address, size);
        if (bytes == nullptr) {
          return static_cast<const unsigned char *>(nullptr);
        }
        auto copy = std::make_unique<unsigned char[]>(size == 0 ? 1 : size);
        std::memcpy(copy.get(), bytes, size);
        reads.copies.push_back({address, size, std::move(copy)});
        return static_cast<const unsigned char *>(reads.copies.back().bytes.get());
      });
  for (const Reads::Copy &copy : reads.copies) {
    Require(std::memcmp(copy.bytes.get(), inImage(copy.address, copy.size), copy.size) == 0,
            "nothing of the caller's is written");
  }
  return roots;
}

std::vector<Root> RootsFrom(const std::uint8_t *data, std::size_t size) {
  std::vector<Root> roots;
  std::size_t at = 0;
  while (at + 2 <= size && roots.size() < 64) {
    const unsigned kind = data[at] % 4;
    std::size_t length = data[at + 1];
    at += 2;
    if (kind != 0 && at < size) { // heap texts may be long: a second length byte
      length = length * 16 + data[at++];
    }
    length = kind == 0 ? length % 16 : kind == 3 ? 0 : length;
    length = std::min(length, size - at);
    std::string text(reinterpret_cast<const char *>(data + at), length);
    at += length;
    if (kind == 0 || kind == 3) {
      roots.push_back({text, 15});
    } else {
      roots.push_back({text, std::max<std::size_t>(16, length + (kind == 2 ? 7 : 0))});
    }
  }
  return roots;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const RootListLayout layout = data[0] & 2 ? RootListLayout::Msvc64 : RootListLayout::Msvc32;
  CallerImage image(layout);
  if (data[0] % 2 == 0) {
    const std::vector<Root> roots = RootsFrom(data + 1, size - 1);
    const std::uint64_t list = image.PutList(roots);
    const std::vector<unsigned char> before = image.Bytes();
    const std::optional<StringList> read = Decode(image, layout, list);
    Require(read.has_value(), "a consistent list is one the caller meant");
    const StringList &decoded = *read;
    Require(decoded.size() == roots.size(), "every root of a consistent list comes out");
    for (std::size_t i = 0; i < roots.size(); ++i) {
      Require(decoded[i] == roots[i].text, "each root comes out exactly, in the caller's order");
    }
    Require(image.Bytes() == before, "the caller's memory is as it was");
    return 0;
  }

  image.Put(data + 1, size - 1);
  const std::optional<StringList> decoded = Decode(image, layout, image.Base());
  const std::string memory(image.Bytes().begin(), image.Bytes().end());
  if (size - 1 < 2 * image.Width()) {
    Require(decoded == StringList(), "no record, no roots");
    return 0;
  }
  if (!decoded) {
    return 0;
  }
  const std::uint64_t first = image.Load(image.Base());
  const std::uint64_t last = image.Load(image.Base() + image.Width());
  Require(last >= first && (last - first) % image.ElementSize() == 0,
          "a list spans whole elements");
  Require(decoded->size() == (last - first) / image.ElementSize(), "one root an element");
  for (std::size_t i = 0; i < decoded->size(); ++i) {
    const std::uint64_t element = first + i * image.ElementSize();
    const std::uint64_t length = image.Load(element + 16);
    const std::uint64_t capacity = image.Load(element + 16 + image.Width());
    Require(capacity >= 15 && length <= capacity && length <= kLongestRootText,
            "each element a possible MSVC string");
    Require((*decoded)[i].size() == length, "exactly length bytes of each text");
    Require(memory.find((*decoded)[i]) != std::string::npos,
            "every root is text of the caller's memory");
  }
  return 0;
}
