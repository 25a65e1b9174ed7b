#pragma once

// What the two floors (floor.cpp, msi_floor.cpp) both do, each the least way: the benchmark's
// argument line split, a name folded, the framework's 32-bit ngen started and waited for.

#include <windows.h>

#include <string>
#include <vector>

namespace bench {

using WideList = std::vector<std::wstring>;

inline std::wstring Upper(std::wstring text) {
  LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text.c_str(), static_cast<int>(text.size()),
               text.data(), static_cast<int>(text.size()));
  return text;
}

// The benchmark's argument line: --list "FILE" then quoted roots.
inline WideList SplitQuoted(const std::wstring &line) {
  WideList words;
  for (std::size_t at = 0; at < line.size();) {
    if (line[at] == L' ') {
      ++at;
      continue;
    }
    const bool quoted = line[at] == L'"';
    const std::size_t start = at + (quoted ? 1 : 0);
    const std::size_t end = line.find(quoted ? L'"' : L' ', start);
    words.push_back(
        line.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    at = end == std::wstring::npos ? line.size() : end + 1;
  }
  return words;
}

inline bool StartAndWait(const std::wstring &application, std::wstring commandLine) {
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  ZeroMemory(&process, sizeof process);
  if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), commandLine.data(),
                      nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return true;
}

// "ngen VERB "PATH" /queue /silent" by the 32-bit framework's ngen, waited for.
inline void RunNgen(const wchar_t *verb, const std::wstring &path) {
  wchar_t windows[MAX_PATH];
  GetSystemWindowsDirectoryW(windows, MAX_PATH);
  const std::wstring ngen =
      std::wstring(windows) + L"\\Microsoft.NET\\Framework\\v4.0.30319\\ngen.exe";
  StartAndWait(ngen, L"\"" + ngen + L"\" " + verb + L" \"" + path + L"\" /queue /silent");
}

} // namespace bench
