// What ngen's display said, read back. The input is either an answer as it came (any bytes), or,
// where its first byte is even, the roots of a listing to write in ngen's published form: each
// line after it one root, its last byte choosing its status words. Properties:
//
// - any answer: complete only where listed; each root's text is one trimmed line, not empty, and
//   not of status words alone; a root is queued only where its line said "(StatusPending)"; a
//   priority is 1 to 3 or none;
// - a listing written as ngen writes one (banner, "NGEN Roots:", each root and its status words,
//   "Native Images:") reads back as exactly its roots, complete, in order, each root's status
//   and priority as written; cut anywhere before its end it is never complete.

#include "ngen/ngen_display.h"
#include "require.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace tovrik;

namespace {

bool Blank(char c) {
  return c == ' ' || c == '\t';
}

void CheckAnyAnswer(std::string_view output) {
  const NgenDisplay display = ReadNgenDisplay(output);
  Require(!display.complete || display.listed, "complete only where listed");
  for (const DisplayedRoot &root : display.roots) {
    Require(!root.text.empty(), "no empty root");
    Require(root.text.find('\n') == std::string::npos, "a root is one line");
    Require(!Blank(root.text.front()) && !Blank(root.text.back()), "a root is trimmed");
    Require(root.priority == 0 || (root.priority >= 1 && root.priority <= 3), "priority 1 to 3");
    Require(root.status != RootStatus::Queued ||
                output.find("(StatusPending)") != std::string_view::npos,
            "queued only where ngen said so");
  }
}

// A root text the published form can carry: one line, trimmed, not a header, not ending in a
// parenthesis (which status words would take).
bool Writable(std::string_view text) {
  if (text.empty() || Blank(text.front()) || Blank(text.back()) || text.back() == ':' ||
      text.back() == ')') {
    return false;
  }
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      return false;
    }
  }
  return text.substr(0, 25) != "NGEN Roots that depend on" &&
         text != "Error: The specified assembly is not installed.";
}

void CheckWrittenListing(std::string_view input) {
  std::vector<DisplayedRoot> written;
  std::string output = "Microsoft (R) CLR Native Image Generator - Version 4.8.4084.0\r\n"
                       "Copyright (c) Microsoft Corporation.  All rights reserved.\r\n\r\n"
                       "NGEN Roots:\r\n\r\n";
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) {
      end = input.size();
    }
    std::string_view line = input.substr(start, end - start);
    start = end + 1;
    if (line.size() < 2) {
      continue;
    }
    const auto choice = static_cast<unsigned char>(line.back());
    line.remove_suffix(1);
    if (!Writable(line)) {
      continue;
    }
    DisplayedRoot root;
    root.text = std::string(line);
    output += root.text;
    if (choice % 3 != 0) {
      root.status = RootStatus::Queued;
      root.priority = static_cast<int>(choice % 3) + 1;
      output += " (StatusPending) (Pri " + std::to_string(root.priority) + ")";
    }
    output += choice % 2 == 0 ? "\r\n" : "\n";
    written.push_back(std::move(root));
  }
  const std::size_t rootsEnd = output.size();
  output += "\r\nNative Images:\r\n\r\nA, Version=1.0.0.0, Culture=neutral\r\n";

  const NgenDisplay display = ReadNgenDisplay(output);
  Require(display.listed && display.complete && !display.notInstalled, "a whole listing");
  Require(display.roots.size() == written.size(), "every root read back");
  for (std::size_t i = 0; i < written.size(); ++i) {
    Require(display.roots[i].text == written[i].text, "each root's text as written");
    Require(display.roots[i].status == written[i].status, "each root's status as written");
    Require(display.roots[i].priority == written[i].priority, "each root's priority as written");
  }
  Require(!ReadNgenDisplay(std::string_view(output).substr(0, rootsEnd)).complete,
          "a listing cut before its end is not complete");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  CheckAnyAnswer(input);
  if (!input.empty() && static_cast<unsigned char>(input[0]) % 2 == 0) {
    CheckWrittenListing(input.substr(1));
  }
  return 0;
}
