#pragma once

// The fake half of the NSIS plug-in's platform operations (platform/nsis.h): blocks from
// the C heap, each one handed out or freed recorded, and an installer window whose details list
// and status text keep what was written to them.

#include <cstddef>
#include <string>
#include <vector>

namespace fake::nsis {

struct Details {
  bool hasWindow = true; // FindDetailsWindow finds the list and the status text
  bool allocationFails = false;
  std::vector<std::string> list;        // each line appended, in order
  std::vector<std::string> statusTexts; // each text set, in order
  std::vector<void *> windowsAsked;     // the installer window of each FindDetailsWindow
  std::vector<void *> freed;            // each block freed, in order
  int liveBlocks = 0;                   // allocated and not freed
};

// The fake's state; Reset empties it and frees every block still live.
Details &State();
void Reset();

// A block as the installer's own allocator hands one out, holding these bytes.
void *Block(const std::string &bytes);

} // namespace fake::nsis
