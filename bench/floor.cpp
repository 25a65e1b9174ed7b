// The floor: a TOVRIK.DLL that does only what no design can save, so that ours can be measured as a
// ratio to it. It reads assemblies.txt, keeping of each name only what a floor must (the name, its
// folded form, where it was found), lists every directory below the roots once (UTF-16, one pass),
// takes each wanted name's first copy in search order from those listings, and then
//
// - ProcessFiles: writes the script, runs it once through cmd.exe, waits, and removes it;
// - InstallNativeImagesW ("--list FILE ROOT...", the benchmark's form only): starts the 32-bit
//   framework's ngen once per found name, each waited for.
//
// No status query, no notes, no report, no checks: the benchmark's trees need none.

#include "floor_parts.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bench::SplitQuoted;
using bench::Upper;
using bench::WideList;

std::wstring Wide(const std::string &text, UINT codePage) {
  const int size =
      MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Narrow(const std::wstring &wide, UINT codePage) {
  const int size = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

std::string Folded(const std::wstring &name) {
  return Narrow(Upper(name), CP_UTF8);
}

// What a floor must keep of each name: the name as the list spells it (in the list's code page),
// its folded form, and where its first copy was found (an index into the found folders).
constexpr std::uint32_t kNowhere = UINT32_MAX;
struct Name {
  std::string name;
  std::string folded;
  std::uint32_t folder = kNowhere;
};

struct Names {
  std::vector<Name> names;          // the "Assembly" lines' names, in order
  std::vector<std::uint32_t> order; // their places, sorted by folded form
  UINT codePage = CP_ACP;
};

// The "Assembly" lines' names of a list (ANSI, or UTF-8 after its mark), read whole once.
Names ReadNames(const std::wstring &listFile) {
  Names read;
  HANDLE file = CreateFileW(listFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return read;
  }
  std::string bytes(GetFileSize(file, nullptr), '\0');
  DWORD got = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(file);
  bytes.resize(got);
  std::size_t at = 0;
  if (bytes.compare(0, 3, "\xef\xbb\xbf") == 0) {
    at = 3;
    read.codePage = CP_UTF8;
  }
  read.names.reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) {
      end = bytes.size();
    }
    std::size_t last = end;
    while (last > at && bytes[last - 1] == '\r') {
      --last;
    }
    if (bytes.compare(at, 9, "Assembly ") == 0 && last >= at + 9) {
      Name name;
      name.name.assign(bytes, at + 9, last - at - 9);
      name.folded = Folded(Wide(name.name, read.codePage));
      read.names.push_back(std::move(name));
    }
    at = end + 1;
  }
  read.order.resize(read.names.size());
  for (std::uint32_t i = 0; i < read.order.size(); ++i) {
    read.order[i] = i;
  }
  std::sort(read.order.begin(), read.order.end(), [&read](std::uint32_t a, std::uint32_t b) {
    return read.names[a].folded < read.names[b].folded;
  });
  return read;
}

// A folder where a wanted name was found, with its place in search order.
struct Folder {
  std::size_t position;
  std::wstring path;
};

// One listing pass, depth first: each wanted name's first copy by search position. A folder's
// own files may be listed after those of the folders below it.
void Walk(const std::wstring &directory, std::size_t &position, Names &wanted,
          std::vector<Folder> &folders) {
  const std::size_t here = position++;
  WIN32_FIND_DATAW data;
  HANDLE listing = FindFirstFileW((directory + L"\\*").c_str(), &data);
  if (listing == INVALID_HANDLE_VALUE) {
    return;
  }
  std::uint32_t folder = kNowhere;
  do {
    const std::wstring name = data.cFileName;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      const std::string folded = Folded(name);
      auto at = std::lower_bound(
          wanted.order.begin(), wanted.order.end(), folded,
          [&wanted](std::uint32_t i, const std::string &f) { return wanted.names[i].folded < f; });
      for (; at != wanted.order.end() && wanted.names[*at].folded == folded; ++at) {
        std::uint32_t &found = wanted.names[*at].folder;
        if (found == kNowhere || here < folders[found].position) {
          if (folder == kNowhere) {
            folder = static_cast<std::uint32_t>(folders.size());
            folders.push_back({here, directory});
          }
          found = folder;
        }
      }
    } else if (name != L"." && name != L"..") {
      Walk(directory + L"\\" + name, position, wanted, folders);
    }
  } while (FindNextFileW(listing, &data));
  FindClose(listing);
}

// The found names' paths (directory, separator, name as listed), in list order.
WideList Locate(Names wanted, const WideList &roots, const wchar_t *separator) {
  std::vector<Folder> folders;
  std::size_t position = 0;
  for (std::wstring root : roots) {
    if (!root.empty() && root.back() == L'\\') {
      root.pop_back();
    }
    Walk(root, position, wanted, folders);
  }
  WideList paths;
  for (const Name &name : wanted.names) {
    if (name.folder != kNowhere) {
      paths.push_back(folders[name.folder].path + separator + Wide(name.name, wanted.codePage));
    }
  }
  return paths;
}

// The caller's MSVC std::vector<std::string> of this DLL's bitness: addresses, lengths and
// capacities as wide as a pointer (24-byte elements in 32 bits, 32-byte ones in 64).
WideList ReadRoots(const void *list) {
  constexpr std::size_t kWidth = sizeof(void *);
  const auto *record = static_cast<const unsigned char *const *>(list);
  WideList roots;
  for (const unsigned char *e = record[0]; e < record[1]; e += 16 + 2 * kWidth) {
    std::size_t length, capacity;
    std::memcpy(&length, e + 16, kWidth);
    std::memcpy(&capacity, e + 16 + kWidth, kWidth);
    const char *text = reinterpret_cast<const char *>(e);
    if (capacity >= 16) {
      std::memcpy(&text, e, kWidth);
    }
    roots.push_back(Wide(std::string(text, length), CP_ACP));
  }
  return roots;
}

std::wstring ModuleDirectory() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(GetModuleHandleW(L"TOVRIK.DLL"), path, MAX_PATH);
  std::wstring directory = path;
  return directory.substr(0, directory.rfind(L'\\') + 1);
}

} // namespace

extern "C" __declspec(dllexport) void __cdecl ProcessFiles(const void *rootList) {
  const std::wstring directory = ModuleDirectory();
  const WideList paths =
      Locate(ReadNames(directory + L"assemblies.txt"), ReadRoots(rootList), L"/");
  const std::wstring script = directory + L"tovrik.bat";
  FILE *file = _wfopen(script.c_str(), L"wb");
  if (file == nullptr) {
    return;
  }
  for (const std::wstring &path : paths) {
    const std::string line = "ngen install \"" + Narrow(path, CP_OEMCP) + "\" /queue /silent\r\n";
    std::fwrite(line.data(), 1, line.size(), file);
  }
  std::fclose(file);
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  bench::StartAndWait(std::wstring(system) + L"\\cmd.exe",
                      L"cmd.exe /D /Q /V:OFF /S /C \"\"" + script + L"\"\"");
  DeleteFileW(script.c_str());
}

extern "C" __declspec(dllexport) int __stdcall InstallNativeImagesW(const wchar_t *arguments) {
  const WideList words = SplitQuoted(arguments);
  if (words.size() < 2 || words[0] != L"--list") {
    return 2;
  }
  const WideList roots(words.begin() + 2, words.end());
  for (const std::wstring &path : Locate(ReadNames(words[1]), roots, L"\\")) {
    bench::RunNgen(L"install", path);
  }
  return 0;
}
