#include "check/command_line.h"

namespace tovrik::check {

StringList SplitCommandLine(std::string_view commandLine, LeadByteTest isLeadByte) {
  StringList words;
  std::string word;
  bool inWord = false; // also for a word that is only a pair of quotes: an empty root
  bool quoted = false;
  for (std::size_t i = 0; i < commandLine.size();) {
    const char c = commandLine[i];
    if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) {
        words.push_back(std::move(word));
        word.clear();
        inWord = false;
      }
      ++i;
      continue;
    }
    inWord = true;
    if (isLeadByte(static_cast<unsigned char>(c)) && i + 1 < commandLine.size()) {
      word.append(commandLine.substr(i, 2)); // no trail byte is a quote, a space or a tab
      i += 2;
      continue;
    }
    if (c == '\\') {
      std::size_t run = 0;
      while (i + run < commandLine.size() && commandLine[i + run] == '\\') {
        ++run;
      }
      const bool beforeQuote = i + run < commandLine.size() && commandLine[i + run] == '"';
      word.append(beforeQuote ? (run + 1) / 2 : run, '\\');
      i += run;
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
    } else {
      word.push_back(c);
    }
    ++i;
  }
  if (inWord) {
    words.push_back(std::move(word));
  }
  return words;
}

ParsedOptions ParseOptions(const StringList &words) {
  ParsedOptions parsed;
  Options &options = parsed.options;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string &word = words[i];
    if (word == "--help") {
      options.help = true;
    } else if (word == "--version") {
      options.version = true;
    } else if (word == "--json") {
      options.json = true;
    } else if (word == "--run") {
      options.run = true;
    } else if (word == "--list") {
      if (i + 1 == words.size() || words[i + 1].empty()) {
        parsed.error = "--list needs the list file's path";
        return parsed;
      }
      options.listFile = words[++i];
    } else if (word.compare(0, 2, "--") == 0) {
      parsed.error = "unknown option " + word;
      return parsed;
    } else {
      options.roots.push_back(word);
    }
  }
  return parsed;
}

} // namespace tovrik::check
