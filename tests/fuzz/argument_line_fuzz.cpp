// The argument line's grammar: the splitter and the option parser, as the installer exports and
// tovrik-check read a line. Properties:
//
// - nothing crashes, whatever the bytes, also where lead bytes of code page 932 stand before
//   quotes, spaces and backslashes (a lead byte takes the byte after it, a quote too, as the C
//   runtime reads it);
// - in a single-byte code page no word holds a double quote: quotes only group;
// - a line that parses, written back by FormatOptions (each value and root quoted, a trailing
//   backslash run doubled before its closing quote), names each option it gave with the last value
//   it gave, and the same roots, and parses to the same run and the same line again, for every
//   reader.

#include "require.h"
#include "run/options.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

using namespace tovrik;

namespace {

bool SingleByte(unsigned char) {
  return false;
}

bool ShiftJisLead(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Each option among a line's words that parse, with the last value given to it ("" for a
// switch): in such a line every option that takes a value is followed by it.
std::map<std::string_view, std::string> LastValues(const StringList &words) {
  std::map<std::string_view, std::string> given;
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (const OptionRow &row : kOptionTable) {
      if (row.word == words[i]) {
        given[row.word] = row.flag != nullptr || i + 1 == words.size() ? "" : words[++i];
        break;
      }
    }
  }
  return given;
}

StringList WordsOf(std::string_view line, Reader reader) {
  StringList words = SplitCommandLine(line, SingleByte);
  if (reader == Reader::Check && !words.empty()) {
    words.erase(words.begin());
  }
  return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char *>(data), size);
  for (const std::string &word : SplitCommandLine(line, SingleByte)) {
    Require(word.find('"') == std::string::npos, "no word holds a double quote");
  }
  ParseArgumentLine(line, ShiftJisLead, Reader::Check);
  for (const Reader reader : {Reader::Check, Reader::InstallExport, Reader::UninstallExport,
                              Reader::MsiInstallExport, Reader::MsiUninstallExport}) {
    const ParsedOptions parsed = ParseArgumentLine(line, SingleByte, reader);
    if (!parsed.refusal.empty()) {
      continue;
    }
    const std::string written = (reader == Reader::Check ? "tovrik-check.exe " : "") +
                                FormatOptions(parsed.options, reader);
    const ParsedOptions again = ParseArgumentLine(written, SingleByte, reader);
    Require(again.refusal.empty(), "a line written back parses");
    Require(LastValues(WordsOf(written, reader)) == LastValues(WordsOf(line, reader)),
            "a line written back names each option the line gave, with its last value");
    Require(again.options.roots == parsed.options.roots, "a line written back has the same roots");
    Require(again.options.mode == parsed.options.mode, "a line written back asks for the same run");
    Require(FormatOptions(again.options, reader) == FormatOptions(parsed.options, reader),
            "a line written back gives the same options");
  }
  return 0;
}
