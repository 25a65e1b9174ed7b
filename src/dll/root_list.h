#pragma once

#include "common/string_list.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace tovrik {

// The bytes of the caller's memory at address, or null where they cannot be had.
using ReadCallerMemory =
    std::function<const unsigned char *(std::uint64_t address, std::size_t size)>;

// How the caller's compiler lays out std::vector<std::string> in a release build: MSVC's, for a
// 32-bit or a 64-bit process. Both are a record of three addresses (first element, one past the
// last, end of storage), then elements of 16 bytes of inline text or a text address, the length
// and the capacity; every address and number is as wide as the process's addresses, so an
// element is 24 bytes in a 32-bit process and 32 in a 64-bit one.
enum class RootListLayout { Msvc32, Msvc64 };

// The longest root text an element may hold: the longest path Windows takes, 32,767 UTF-16
// units, at two ANSI bytes each, and a NUL; a buffer sized to it fits.
inline constexpr std::uint64_t kLongestRootText = 65536;

// The caller's roots, from a list in that layout. Exactly length bytes of each text are copied;
// nothing of the caller's is written. A list whose record spans no whole elements, or with an
// element that is no MSVC release string (a capacity below 15 or below its length, a length past
// kLongestRootText) or that cannot be read, is no list the caller meant: another compiler's
// vector reads so (libstdc++ keeps its text's address and length where MSVC keeps text), and its
// elements would read as empty roots (the current drive, walked whole) or as garbage. Nullopt
// then. A record that cannot be read at all (a null list) holds no roots.
std::optional<StringList> DecodeRootList(std::uint64_t listAddress, RootListLayout layout,
                                         const ReadCallerMemory &read);

} // namespace tovrik
