#include "common/text.h"

namespace tovrik {

std::size_t FindLastBackslash(std::string_view text, LeadByteTest isLeadByte) {
  std::size_t last = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (isLeadByte(byte)) {
      ++i; // its trail byte is part of the same character
    } else if (byte == '\\') {
      last = i;
    }
  }
  return last;
}

bool NoLeadBytes(unsigned char) {
  return false;
}

std::string QuotedArgument(std::string_view text) {
  std::size_t trailing = 0;
  while (trailing < text.size() && text[text.size() - 1 - trailing] == '\\') {
    ++trailing;
  }
  std::string quoted = "\"";
  quoted.append(text);
  quoted.append(trailing, '\\');
  return quoted + '"';
}

bool NoFileNameHolds(char32_t c) {
  return c < 0x20 || (c < 0x80 && std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) !=
                                      std::string_view::npos);
}

std::size_t Utf8SequenceLength(unsigned char first) {
  return first < 0x80             ? 1
         : (first & 0xE0) == 0xC0 ? 2
         : (first & 0xF0) == 0xE0 ? 3
         : (first & 0xF8) == 0xF0 ? 4
                                  : 0;
}

std::optional<unsigned char> UnquotableByte(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte < 0x20) {
      return byte;
    }
  }
  return std::nullopt;
}

std::string HexByte(unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string{kHex[byte >> 4], kHex[byte & 0xF]};
}

std::string ShowUnprintable(std::string_view text, bool highBytes) {
  std::string shown;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || (highBytes && byte >= 0x80)) {
      shown += '<' + HexByte(byte) + '>';
    } else {
      shown += c;
    }
  }
  return shown;
}

std::optional<std::string> Utf8FromUtf16(std::u16string_view text, LoneSurrogate lone) {
  std::string utf8;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDFFF) {
      const bool paired =
          c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
      if (paired) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
      } else if (lone == LoneSurrogate::Refuse) {
        return std::nullopt;
      } else if (lone == LoneSurrogate::Replace) {
        c = 0xFFFD;
      } // Keep: the surrogate's own three bytes
    }
    if (c < 0x80) {
      utf8.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      utf8.push_back(static_cast<char>(0xE0 | (c >> 12)));
      utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      utf8.push_back(static_cast<char>(0xF0 | (c >> 18)));
      utf8.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return utf8;
}

std::string Utf8ShownFromUtf16(std::u16string_view text) {
  return *Utf8FromUtf16(text, LoneSurrogate::Replace);
}

ExactConversion ExactConversionInto(unsigned codePage, unsigned ansiCodePage,
                                    unsigned oemCodePage) {
  constexpr unsigned kAnsi = 0; // CP_ACP
  constexpr unsigned kOem = 1;  // CP_OEMCP
  constexpr unsigned kUtf8 = 65001;
  constexpr unsigned kGb18030 = 54936;
  ExactConversion conversion;
  conversion.codePage = codePage == kAnsi  ? ansiCodePage
                        : codePage == kOem ? oemCodePage
                                           : codePage;
  if (conversion.codePage == kUtf8 || conversion.codePage == kGb18030) {
    conversion.check = ExactCheck::InvalidCharacterError;
  }
  return conversion;
}

bool IsAscii(std::u16string_view text) {
  for (char16_t c : text) {
    if (c >= 0x80) {
      return false;
    }
  }
  return true;
}

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

static char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) {
      return false;
    }
  }
  return true;
}

} // namespace tovrik
