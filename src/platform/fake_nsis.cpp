/*
 * Hands out C heap blocks and notes what is done with them. Live holds the blocks not yet freed
 * and liveBlocks their count, so allocating, freeing and Reset change both together.
 * FindDetailsWindow gives the addresses of two static chars as its windows, and WriteDetailsLine
 * keeps a line only for those addresses, so null members drop it.
 */
#include "platform/fake_nsis.h"

#include "platform/nsis.h"

#include <cstdlib>
#include <cstring>
#include <set>

namespace fake::nsis {

namespace {

std::set<void *> &Live() {
  static std::set<void *> live;
  return live;
}

// Stands for the installer's window, which is only ever compared.
char theList;
char theText;

} // namespace

Details &State() {
  static Details details;
  return details;
}

void Reset() {
  for (void *block : Live()) {
    std::free(block);
  }
  // Emptied because these pointers are now dangling: one freed again later is no longer found here
  // and is only recorded.
  Live().clear();
  State() = Details();
}

void *Block(const std::string &bytes) {
  void *block = tovrik::platform::AllocateInstallerBlock(bytes.size());
  std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

} // namespace fake::nsis

namespace tovrik::platform {

void *AllocateInstallerBlock(std::size_t bytes) {
  fake::nsis::Details &state = fake::nsis::State();
  if (state.allocationFails) {
    return nullptr;
  }
  // calloc may return null for zero bytes, which a caller would take for a failed allocation.
  void *block = std::calloc(1, bytes == 0 ? 1 : bytes);
  fake::nsis::Live().insert(block);
  ++state.liveBlocks;
  return block;
}

void FreeInstallerBlock(void *block) {
  fake::nsis::Details &state = fake::nsis::State();
  state.freed.push_back(block);
  // erase gives 1 only for a block still live, so a second free or a foreign pointer reaches
  // neither the heap nor the count.
  if (fake::nsis::Live().erase(block) == 1) {
    --state.liveBlocks;
    std::free(block);
  }
}

DetailsWindow FindDetailsWindow(void *installerWindow) {
  fake::nsis::Details &state = fake::nsis::State();
  state.windowsAsked.push_back(installerWindow);
  if (installerWindow == nullptr || !state.hasWindow) {
    return DetailsWindow();
  }
  return DetailsWindow{&fake::nsis::theList, &fake::nsis::theText};
}

void WriteDetailsLine(const DetailsWindow &window, const std::string &utf8Line, bool toList,
                      bool toText) {
  fake::nsis::Details &state = fake::nsis::State();
  if (toList && window.list == &fake::nsis::theList) {
    state.list.push_back(utf8Line);
  }
  if (toText && window.text == &fake::nsis::theText) {
    state.statusTexts.push_back(utf8Line);
  }
}

} // namespace tovrik::platform
