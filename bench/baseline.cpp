// The bare baseline: a TOVRIK.DLL that makes the plain design's calls and nothing more, as the
// cost floor the shipped library is measured against. It reads assemblies.txt beside itself,
// lists every directory below the roots, asks _stat32 once per pair of name and directory until
// the name's first hit, writes one ngen line per entry, runs the script through cmd.exe, waits,
// and removes it. No link cut, no checks, no conversions: trees made by the benchmark need none.

#include <windows.h>

#include <mbstring.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using StringList = std::vector<std::string>;

char ModuleDirectory[MAX_PATH];

// The caller's 32-bit MSVC std::vector<std::string>: three addresses, then 24-byte elements of 16
// bytes of inline text or the text's address, the length and the capacity.
StringList ReadRoots(const void *list) {
  const auto *record = static_cast<const unsigned char *const *>(list);
  StringList roots;
  for (const unsigned char *e = record[0]; e < record[1]; e += 24) {
    std::uint32_t length, capacity;
    std::memcpy(&length, e + 16, 4);
    std::memcpy(&capacity, e + 20, 4);
    const char *text = reinterpret_cast<const char *>(e);
    if (capacity >= 16) {
      std::memcpy(&text, e, 4);
    }
    roots.emplace_back(text, length);
  }
  return roots;
}

bool ReadAssemblyList(StringList &names, StringList &paths) {
  const std::string listPath = std::string(ModuleDirectory) + "assemblies.txt";
  FILE *file = nullptr;
  if (fopen_s(&file, listPath.c_str(), "r") != 0) {
    return false;
  }
  fpos_t end = -1, position = -1;
  fseek(file, 0, SEEK_END);
  fgetpos(file, &end);
  fseek(file, 0, SEEK_SET);
  fgetpos(file, &position);
  char keyword[64];
  char value[260];
  while (position < end && fscanf_s(file, "%s", keyword, 64u) == 1) {
    fseek(file, 1, SEEK_CUR);
    if (fgets(value, sizeof value, file) == nullptr) {
      value[0] = '\0';
    }
    value[std::strcspn(value, "\r\n")] = '\0';
    if (keyword[0] != '#') {
      const auto *k = reinterpret_cast<const unsigned char *>(keyword);
      const auto *a = reinterpret_cast<const unsigned char *>("Assembly");
      (_mbsnbicmp(k, a, 8) == 0 ? names : paths).push_back(value);
    }
    if (fgetpos(file, &position) != 0) {
      break;
    }
  }
  fclose(file);
  return true;
}

void AddDirectoryTree(const std::string &directory, StringList &directories) {
  directories.push_back(directory);
  WIN32_FIND_DATAA data;
  HANDLE listing = FindFirstFileA((directory + "\\*").c_str(), &data);
  if (listing == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    const auto *name = reinterpret_cast<const unsigned char *>(data.cFileName);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        _mbscmp(name, reinterpret_cast<const unsigned char *>(".")) != 0 &&
        _mbscmp(name, reinterpret_cast<const unsigned char *>("..")) != 0) {
      AddDirectoryTree(directory + "\\" + data.cFileName, directories);
    }
  } while (FindNextFileA(listing, &data));
  FindClose(listing);
}

void ResolveAssemblyPaths(StringList &names, const StringList &directories) {
  for (std::size_t i = 0; i < names.size();) {
    bool found = false;
    for (const std::string &directory : directories) {
      const std::string candidate = directory + "/" + names[i];
      struct _stat32 status;
      if (_stat32(candidate.c_str(), &status) == 0) {
        names[i] = candidate;
        found = true;
        break;
      }
    }
    if (found) {
      ++i;
    } else {
      names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

void RunInstallScript(const StringList &names, const StringList &paths) {
  const std::string script = std::string(ModuleDirectory) + "tovrik.bat";
  FILE *file = nullptr;
  if (fopen_s(&file, script.c_str(), "w+") != 0) {
    return;
  }
  for (const StringList *list : {&names, &paths}) {
    for (const std::string &entry : *list) {
      fprintf_s(file, "ngen install \"%s\" /queue /silent\n", entry.c_str());
    }
  }
  fclose(file);
  // The plain "cmd.exe /C /Q <script>" runs nothing under Wine's cmd (it takes "/Q ..." as the
  // command), which would leave the floor without its ngen starts; this form runs the script.
  std::string commandLine = "cmd.exe /Q /S /C \"\"" + script + "\"\"";
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  ZeroMemory(&process, sizeof process);
  if (CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                     nullptr, &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  remove(script.c_str());
}

} // namespace

extern "C" __declspec(dllexport) void __cdecl ProcessFiles(const void *rootList) {
  GetModuleFileNameA(GetModuleHandleA("TOVRIK.DLL"), ModuleDirectory, MAX_PATH);
  auto *slash = _mbsrchr(reinterpret_cast<unsigned char *>(ModuleDirectory), '\\');
  if (slash != nullptr) {
    slash[1] = '\0';
  }
  StringList names, paths;
  if (!ReadAssemblyList(names, paths)) {
    return;
  }
  StringList directories;
  for (std::string root : ReadRoots(rootList)) {
    if (!root.empty() && root.back() == '\\') {
      root.pop_back();
    }
    AddDirectoryTree(root, directories);
  }
  ResolveAssemblyPaths(names, directories);
  RunInstallScript(names, paths);
}
