#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// What an ngen holds, as its display action says: asked once a platform for every root it holds,
// and for a root that list does not show, asked alone. Only the forms that ngen's documentation
// and its published output show are read; anything else is no answer.

namespace tovrik {

// Asked once a platform: with no argument, display lists every root of the native image cache
// first, then every native image ("If no argument is supplied, everything in the native image
// cache is displayed"; "The display action lists all the root assemblies first, followed by a
// list of all the native images on the computer": ngen's documentation, Ngen.exe (Native Image
// Generator), its actions and "Displaying the Native Image Cache").
inline constexpr char kNgenDisplayArguments[] = "display";

// Asked alone for one path, quoted as every path handed to ngen is.
std::string NgenDisplayArguments(std::string_view path);

// What one answer may cost. A machine's whole listing (every root of every product, then every
// native image) runs to thousands of lines; the roots come first, so a listing cut at the limit
// still holds them, and where it does not, what is past the cut is unknown, never missing. A
// display that never ends is ended at the time limit.
inline constexpr std::size_t kNgenDisplayOutputLimit = 8 * 1024 * 1024;
inline constexpr std::uint32_t kNgenDisplaySeconds = 60;

// The roots a platform's listing does not show that are asked alone: a spelling the listing shows
// otherwise is then told by ngen's exit code, and a product whose every root was dropped costs a
// bounded number of runs.
inline constexpr std::size_t kNgenDisplayAloneLimit = 16;

// One question of an ngen (display, with or without a path), started as every run is (hidden, in
// its own directory) and bounded by the limits above; goOn (the installer's cancel) is asked
// between its waits.
platform::ProgramRun AskNgen(const std::string &ngenPath, const std::string &arguments,
                             const std::function<bool()> &goOn);

enum class RootStatus : std::uint8_t {
  Made,    // listed with no status: its images exist
  Queued,  // "(StatusPending)": queued for the native image service, no image yet
  Unknown, // listed with a status in no published form
};

struct DisplayedRoot {
  std::string text; // the root as listed (a path or a display name), in ngen's code page
  RootStatus status = RootStatus::Made;
  int priority = 0; // "(Pri N)", where the line says it
};

struct NgenDisplay {
  bool listed = false;   // a roots section ("NGEN Roots:") was found
  bool complete = false; // it ended at the next section, so a root it does not show is not held
  std::vector<DisplayedRoot> roots;
  bool notInstalled = false; // "Error: The specified assembly is not installed."
};

// Reads an answer of display as bytes, in the published forms (the forms are ASCII; the roots
// are kept as their bytes, for the caller to compare in ngen's code page):
//
//   Microsoft (R) CLR Native Image Generator - Version 4.6.1087.0      banner, ignored
//   NGEN Roots:                                                        the section begins
//   C:\Program Files (x86)\OneOffixx\OneOffixx.exe                     made
//   c:\Tools\csc.exe (StatusPending) (Pri 3)                           queued, priority 3
//   NGEN Roots that depend on "c:\...\OneOffixx.exe":                  the section ends
//   Native Images:                                                     the section ends
//   Error: The specified assembly is not installed.                    held nowhere
//
// (the roots and headers: the output of `ngen display <path>` in OneOffixx's published
// troubleshooting guide; the status and priority: `ngen display` in microsoft/dotnet-framework-
// docker#406 and dotnet/fsharp#400; the error: ngen's own front end, dotnet/runtime's
// src/inc/ngenparser.inl, and Microsoft's support article 2771907, where it exits with -1).
// Lines end at LF, the CRs before it dropped; spaces and tabs around a line are not its own. A
// line of status words alone continues the root before it, as a console that wraps a long line
// at its width shows it (#406). A roots section that the output ends inside is not complete.
NgenDisplay ReadNgenDisplay(std::string_view output);

} // namespace tovrik
