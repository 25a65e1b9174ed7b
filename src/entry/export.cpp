// The library's one export. The caller passes the address of its root list and removes the
// argument itself (cdecl); the list is only read.

#include "entry/process_files.h"

#include <cstdint>

namespace {

// The caller guarantees a valid list, so its memory is read where it stands.
const unsigned char *ReadOwnProcess(std::uint32_t address, std::size_t) {
  return reinterpret_cast<const unsigned char *>(static_cast<std::uintptr_t>(address));
}

} // namespace

extern "C" __declspec(dllexport) void __cdecl ProcessFiles(const void *rootList) {
  tovrik::RunProcessFiles(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(rootList)),
                          ReadOwnProcess);
}
