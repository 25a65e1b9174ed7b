#pragma once

// The stand-in ngens' answer to display, in the forms ngen's output is published in: the banner
// and "NGEN Roots:", each root held (a made one bare, a queued one followed by "(StatusPending)
// (Pri N)"), then "Native Images:" (the whole cache: microsoft/dotnet-framework-docker#406 and
// dotnet/fsharp#400; one path: OneOffixx's published troubleshooting guide). A path asked alone
// that is not held gets "Error: The specified assembly is not installed." and exit code -1
// (ngen's own front end, dotnet/runtime's src/inc/ngenparser.inl, and Microsoft's support
// article 2771907). german gives the same listing with its headers in another language: the
// published forms are English, and a localized ngen's words are not known.

#include <string>
#include <vector>

struct HeldRoot {
  std::string path; // as it was handed to install, in the stand-in's own encoding
  int priority = 3; // its /queue priority
  bool made = false;
};

inline const char kDisplayBanner[] =
    "Microsoft (R) CLR Native Image Generator - Version 4.8.4084.0\r\n"
    "Copyright (c) Microsoft Corporation.  All rights reserved.\r\n\r\n";

// The answer to display (asked empty) or to display "<asked>"; yields the exit code.
inline int AnswerDisplay(const std::vector<HeldRoot> &roots, const std::string &asked, bool german,
                         std::string &output) {
  std::string listing = german ? "Microsoft (R) CLR-Generator f\xc3\xbcr systemeigene Bilder - "
                                 "Version 4.8.4084.0\r\n\r\nNGEN-St\xc3\xa4mme:\r\n\r\n"
                               : std::string(kDisplayBanner) + "NGEN Roots:\r\n\r\n";
  bool held = false;
  for (const HeldRoot &root : roots) {
    if (!asked.empty() && root.path != asked) {
      continue;
    }
    held = true;
    listing += root.path;
    if (!root.made) {
      listing += " (StatusPending) (Pri " + std::to_string(root.priority) + ")";
    }
    listing += "\r\n";
  }
  if (!asked.empty() && !held) {
    output = std::string(kDisplayBanner) + "Error: The specified assembly is not installed.\r\n";
    return -1;
  }
  output = listing + (german ? "\r\nSystemeigene Bilder:\r\n\r\n" : "\r\nNative Images:\r\n\r\n");
  return 0;
}
