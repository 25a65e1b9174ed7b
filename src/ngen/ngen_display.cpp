#include "ngen/ngen_display.h"

#include "common/text.h"
#include "ngen/native_images.h"
#include "platform/paths.h"

namespace tovrik {

namespace {

constexpr std::string_view kRootsHeader = "NGEN Roots:";
constexpr std::string_view kDependentsHeader = "NGEN Roots that depend on ";
constexpr std::string_view kImagesHeader = "Native Images:";
constexpr std::string_view kNotInstalled = "Error: The specified assembly is not installed.";
constexpr std::string_view kPending = "(StatusPending)";

std::string_view Trimmed(std::string_view line) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!line.empty() && blank(line.front())) {
    line.remove_prefix(1);
  }
  while (!line.empty() && blank(line.back())) {
    line.remove_suffix(1);
  }
  return line;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The last word of text where it is a status word, "(Status...)" or "(Pri N)": its text, and the
// text before it, trimmed.
bool TakeStatusWord(std::string_view &text, std::string_view &word) {
  if (text.empty() || text.back() != ')') {
    return false;
  }
  const std::size_t open = text.rfind('(');
  if (open == std::string_view::npos ||
      (open > 0 && text[open - 1] != ' ' && text[open - 1] != '\t')) {
    return false;
  }
  const std::string_view candidate = text.substr(open);
  const bool status = candidate.size() > 8 && candidate.substr(0, 7) == "(Status";
  const bool priority = candidate.size() == 7 && candidate.substr(0, 5) == "(Pri " &&
                        candidate[5] >= '1' && candidate[5] <= '3';
  if (!status && !priority) {
    return false;
  }
  for (const char c : candidate.substr(1, candidate.size() - 2)) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && c != ' ') {
      return false;
    }
  }
  word = candidate;
  text = Trimmed(text.substr(0, open));
  return true;
}

// Applies the status words at the end of text to the root, and yields the text before them.
std::string_view ReadStatusWords(std::string_view text, DisplayedRoot &root) {
  std::string_view word;
  while (TakeStatusWord(text, word)) {
    if (word.substr(0, 5) == "(Pri ") {
      root.priority = word[5] - '0';
    } else {
      root.status = word == kPending && root.status != RootStatus::Unknown ? RootStatus::Queued
                                                                           : RootStatus::Unknown;
    }
  }
  return text;
}

} // namespace

std::string NgenDisplayArguments(std::string_view path) {
  return std::string(kNgenDisplayArguments) + " " + QuotedArgument(path);
}

platform::ProgramRun AskNgen(const std::string &ngenPath, const std::string &arguments,
                             const std::function<bool()> &goOn) {
  const platform::RunLimit limit{kNgenDisplaySeconds * 1000, 500, goOn};
  return platform::RunHiddenProgramUtf8(ngenPath, NgenCommandLine(ngenPath, arguments),
                                        DirectoryOf(ngenPath, platform::Encoding::Utf8),
                                        kNgenDisplayOutputLimit, &limit);
}

NgenDisplay ReadNgenDisplay(std::string_view output) {
  NgenDisplay display;
  bool inRoots = false;
  for (const std::string &raw : OutputLines(output)) {
    const std::string_view line = Trimmed(raw);
    if (line == kNotInstalled) {
      display.notInstalled = true;
      inRoots = false;
      continue;
    }
    if (line == kRootsHeader) {
      // A second list of roots is no form ngen writes: what it holds cannot be told.
      if (display.listed) {
        display.complete = false;
        display.roots.clear();
        return display;
      }
      display.listed = inRoots = true;
      continue;
    }
    if (!inRoots) {
      continue;
    }
    if (line == kImagesHeader || line.substr(0, kDependentsHeader.size()) == kDependentsHeader) {
      display.complete = true;
      inRoots = false;
      continue;
    }
    if (line.empty()) {
      continue;
    }
    DisplayedRoot root;
    const std::string_view text = ReadStatusWords(line, root);
    if (text.empty()) {
      // Status words alone: the end of the root before, wrapped onto a line of their own.
      if (!display.roots.empty()) {
        ReadStatusWords(line, display.roots.back());
      }
      continue;
    }
    if (EndsWith(text, ":")) {
      // A header of no published form: the section's end cannot be told.
      inRoots = false;
      continue;
    }
    root.text = std::string(text);
    display.roots.push_back(std::move(root));
  }
  if (inRoots) {
    display.complete = false;
  }
  return display;
}

} // namespace tovrik
