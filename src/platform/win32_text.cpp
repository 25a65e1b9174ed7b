// The Win32 half: text and code pages.

#include "common/text.h"
#include "platform/win32.h"

namespace tovrik::platform {

namespace win32 {

UINT RealCodePage(UINT codePage) {
  return ExactConversionInto(codePage, GetACP(), GetOEMCP()).codePage;
}

UINT CodePageOf(Encoding encoding) {
  return encoding == Encoding::Utf8 ? CP_UTF8 : GetACP();
}

std::optional<std::wstring> WideFrom(std::string_view text, UINT codePage) {
  if (IsAscii(text)) {
    return std::wstring(text.begin(), text.end());
  }
  codePage = RealCodePage(codePage);
  const int size = static_cast<int>(text.size());
  const auto convert = Calls().MultiByteToWideChar;
  const int wide = convert(codePage, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (wide <= 0) {
    return std::nullopt;
  }
  std::wstring converted(static_cast<std::size_t>(wide), L'\0');
  if (convert(codePage, MB_ERR_INVALID_CHARS, text.data(), size, converted.data(), wide) != wide) {
    return std::nullopt;
  }
  return converted;
}

std::optional<std::wstring> WideFromUtf8(std::string_view utf8) {
  return WideFrom(utf8, CP_UTF8);
}

std::optional<std::wstring> WidePath(std::string_view path, Encoding encoding,
                                     std::uint32_t *error) {
  std::optional<std::wstring> wide =
      WideFrom(path.substr(0, path.find('\0')), CodePageOf(encoding));
  const std::uint32_t why = !wide                      ? ERROR_NO_UNICODE_TRANSLATION
                            : wide->size() >= MAX_PATH ? ERROR_FILENAME_EXCED_RANGE
                                                       : 0;
  if (why != 0) {
    if (error != nullptr) {
      *error = why;
    }
    return std::nullopt;
  }
  return wide;
}

std::optional<std::string> TextFrom(std::wstring_view wide, UINT codePage) {
  if (IsAscii(AsUtf16(wide))) {
    return std::string(wide.begin(), wide.end());
  }
  const ExactConversion rule = ExactConversionInto(codePage, GetACP(), GetOEMCP());
  codePage = rule.codePage;
  const bool refuse = rule.check == ExactCheck::InvalidCharacterError;
  const DWORD flags = refuse ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL *reportDefault = refuse ? nullptr : &usedDefault;
  const int size = static_cast<int>(wide.size());
  const auto convert = Calls().WideCharToMultiByte;
  const int bytes = convert(codePage, flags, wide.data(), size, nullptr, 0, nullptr, reportDefault);
  if (bytes <= 0 || usedDefault) {
    return std::nullopt;
  }
  std::string converted(static_cast<std::size_t>(bytes), '\0');
  if (convert(codePage, flags, wide.data(), size, converted.data(), bytes, nullptr,
              reportDefault) != bytes ||
      usedDefault) {
    return std::nullopt;
  }
  return converted;
}

std::optional<std::string> TextFrom(std::wstring_view wide, Encoding encoding) {
  return TextFrom(wide, CodePageOf(encoding));
}

std::optional<std::string> Utf8FromWide(const wchar_t *text, std::size_t length) {
  return Utf8FromUtf16(AsUtf16(std::wstring_view(text, length)));
}

std::string ShownFromWide(std::wstring_view wide) {
  return Utf8ShownFromUtf16(AsUtf16(wide));
}

namespace {

// The system's own upper-case table, as the file system and CompareStringOrdinal use it
// (RtlUpcaseUnicodeChar, looked up in ntdll, which every process has loaded); without it, the
// invariant locale's upper case, which agrees with it but for a few characters.
wchar_t UpcaseUnit(wchar_t c) {
  const auto upcase = Calls().RtlUpcaseUnicodeChar;
  if (c < 0x80) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c;
  }
  if (upcase != nullptr) {
    return upcase(c);
  }
  wchar_t upper = c;
  LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, &c, 1, &upper, 1);
  return upper;
}

} // namespace

std::string FoldedFromWide(std::wstring_view wide) {
  // Most names are ASCII, and every item of every listing is folded.
  if (IsAscii(AsUtf16(wide))) {
    std::string upper(wide.begin(), wide.end());
    for (char &c : upper) {
      c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
    return upper;
  }
  std::wstring upper(wide);
  for (wchar_t &c : upper) {
    c = UpcaseUnit(c);
  }
  return ShownFromWide(upper);
}

} // namespace win32

using namespace win32;

bool IsAnsiLeadByte(unsigned char byte) {
  return IsDBCSLeadByte(byte) != FALSE;
}

bool IsOemLeadByte(unsigned char byte) {
  return IsDBCSLeadByteEx(GetOEMCP(), byte) != FALSE;
}

std::optional<std::string> FoldName(std::string_view text, Encoding encoding) {
  const std::optional<std::wstring> wide = WideFrom(text, CodePageOf(encoding));
  if (!wide) {
    return std::nullopt;
  }
  return FoldedFromWide(*wide);
}

unsigned AnsiCodePage() {
  return GetACP();
}

unsigned OemCodePage() {
  return GetOEMCP();
}

std::optional<std::string> ConvertCodePage(std::string_view text, unsigned from, unsigned to) {
  const std::optional<std::wstring> wide = WideFrom(text, from);
  if (!wide) {
    return std::nullopt;
  }
  return TextFrom(*wide, to);
}

} // namespace tovrik::platform
