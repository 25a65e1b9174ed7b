#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovrik {

// Whether a byte starts a double-byte character in the code page the text is in.
using LeadByteTest = bool (*)(unsigned char byte);
// The test for a text in which no byte leads a pair: UTF-8, or a single-byte code page.
bool NoLeadBytes(unsigned char byte);

// Position of the last backslash that is a character of its own, or npos. In a double-byte code
// page (932: U+30BD is 0x83 0x5C) a 0x5C can be the trail byte of a character, and only a walk from
// the first byte can tell: in 'x' 0x83 0x95 0x5C the 0x95 is a trail byte and the 0x5C is real.
std::size_t FindLastBackslash(std::string_view text, LeadByteTest isLeadByte);

// The first byte that cannot stand inside one double-quoted argument of a command line or batch
// line, or nullopt: a double quote would end the argument and let the rest run as commands, and a
// control byte (a CR or LF above all) would end the line. No Windows path holds either.
std::optional<unsigned char> UnquotableByte(std::string_view text);

// A text as one double-quoted argument of a command line, as the C runtime and
// CommandLineToArgvW read it back: inside the quotes a backslash is itself, except in a run that
// ends at a quote, where each pair is one backslash; the run at the end is doubled, so that the
// argument ends where the text does. A text that holds a double quote has no such form
// (UnquotableByte).
std::string QuotedArgument(std::string_view text);

// Whether no file name holds the character: a control character, either separator, a wildcard
// (* ?), one that the C runtime's status query took for a wildcard (< > "), a pipe, or a colon
// (which names a file's alternate stream). Asked about such a name the platform would answer
// about something else.
bool NoFileNameHolds(char32_t c);

// How many bytes the UTF-8 sequence that starts with this byte takes, by its high bits: 1 for
// ASCII, 2 for 110xxxxx, 3 for 1110xxxx, 4 for 11110xxx; 0 for a byte that starts none (a
// continuation byte 10xxxxxx, or 11111xxx).
std::size_t Utf8SequenceLength(unsigned char first);

// A byte as two capital hex digits ("0A").
std::string HexByte(unsigned char byte);

// The text with each byte that would not print as itself written <XX> (XX its value in hex):
// control bytes, and with highBytes every byte above 0x7F too (for a text in no known code page).
std::string ShowUnprintable(std::string_view text, bool highBytes);

// How a lone surrogate, which no UTF-8 holds, is taken on the way from UTF-16: refused; shown as
// U+FFFD; or kept as the three bytes of its own code point, which are no UTF-8 either, so that a
// text holding one has no exact form wherever it goes.
enum class LoneSurrogate { Refuse, Replace, Keep };

// UTF-16 as UTF-8, exactly; nullopt where it holds a lone surrogate and lone says to refuse it.
std::optional<std::string> Utf8FromUtf16(std::u16string_view text,
                                         LoneSurrogate lone = LoneSurrogate::Refuse);
// The same to be shown or read on: a lone surrogate as U+FFFD.
std::string Utf8ShownFromUtf16(std::u16string_view text);

// How a text is converted exactly from UTF-16 into a code page. The code page is first resolved:
// 0 (CP_ACP) and 1 (CP_OEMCP) stand for the system's ANSI and OEM code pages, and what a
// conversion may be asked depends on the real one. WideCharToMultiByte refuses both the best-fit
// flag and the default-character report for UTF-8 (65001, which Windows 10 1903 and later offer
// as the system code page: "Use Unicode UTF-8 for worldwide language support") and GB18030
// (54936); those encode every character, and only a lone surrogate has no form there, which
// WC_ERR_INVALID_CHARS reports. Every other code page reports a character with no exact form
// through the default-character flag, with best fit off.
enum class ExactCheck { DefaultCharacterReport, InvalidCharacterError };
struct ExactConversion {
  unsigned codePage = 0;
  ExactCheck check = ExactCheck::DefaultCharacterReport;
};
ExactConversion ExactConversionInto(unsigned codePage, unsigned ansiCodePage, unsigned oemCodePage);

// Whether every byte (or UTF-16 unit) is below 0x80, where all code pages of interest agree.
bool IsAscii(std::string_view text);
bool IsAscii(std::u16string_view text);

// Case-insensitive equality for ASCII letters only, byte for byte otherwise.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

} // namespace tovrik
