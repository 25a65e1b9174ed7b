// The MSI floor: a TOVRIK.DLL whose Windows Installer actions do only what no design of them can
// save under a custom action's rules, so that ours can be measured beside it. The scheduling
// action formats the author's property once, reads the File table joined to the Component table
// (one MsiViewFetch a row: a custom action has no other read of a table), asks each .dll's or
// .exe's component's states and folder's target path once, and sets the data of the install and
// of the removal (the line, then each file that arrives or leaves); each deferred action reads
// its data and the list it names, and starts the 32-bit framework's ngen once for each of its
// files the list names, each waited for.
//
// No log line, no progress, no checks, no rollback's data: the benchmark's packages need none.

#include "floor_parts.h"

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using bench::SplitQuoted;
using bench::Upper;
using bench::WideList;

// A text the installer writes into a buffer, asked again where it did not fit.
template <typename Fill> std::wstring Text(const Fill &fill) {
  std::wstring value(256, L'\0');
  DWORD size = static_cast<DWORD>(value.size());
  UINT result = fill(value.data(), &size);
  if (result == ERROR_MORE_DATA) {
    value.assign(static_cast<std::size_t>(size) + 1, L'\0');
    size = static_cast<DWORD>(value.size());
    result = fill(value.data(), &size);
  }
  value.resize(result == ERROR_SUCCESS ? size : 0);
  return value;
}

std::wstring Property(MSIHANDLE session, const wchar_t *name) {
  return Text(
      [&](wchar_t *buffer, DWORD *size) { return MsiGetPropertyW(session, name, buffer, size); });
}

bool MayBeAssembly(const std::wstring &name) {
  const std::wstring upper = Upper(name);
  return upper.size() > 4 && (upper.compare(upper.size() - 4, 4, L".DLL") == 0 ||
                              upper.compare(upper.size() - 4, 4, L".EXE") == 0);
}

// The folded "Assembly" names of a list in UTF-8 (the benchmark's lists are ASCII).
std::set<std::wstring> ListedNames(const std::wstring &listFile) {
  std::set<std::wstring> names;
  HANDLE file = CreateFileW(listFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return names;
  }
  std::string bytes(GetFileSize(file, nullptr), '\0');
  DWORD got = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(file);
  bytes.resize(got);
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = std::min(bytes.find('\n', at), bytes.size());
    std::size_t last = end;
    while (last > at && bytes[last - 1] == '\r') {
      --last;
    }
    if (bytes.compare(at, 9, "Assembly ") == 0 && last > at + 9) {
      names.insert(Upper(std::wstring(bytes.begin() + at + 9, bytes.begin() + last)));
    }
    at = end + 1;
  }
  return names;
}

// The data's line, then its files; ngen of each the list names.
UINT RunData(MSIHANDLE session, const wchar_t *verb) {
  const std::wstring data = Property(session, L"CustomActionData");
  WideList lines;
  for (std::size_t at = 0; at <= data.size();) {
    const std::size_t end = std::min(data.find(L'\n', at), data.size());
    lines.push_back(data.substr(at, end - at));
    at = end + 1;
  }
  const WideList words = SplitQuoted(lines[0]);
  if (words.size() < 2 || words[0] != L"--list") {
    return ERROR_SUCCESS;
  }
  const std::set<std::wstring> listed = ListedNames(words[1]);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::wstring &path = lines[i];
    if (listed.count(Upper(path.substr(path.rfind(L'\\') + 1))) != 0) {
      bench::RunNgen(verb, path);
    }
  }
  return ERROR_SUCCESS;
}

} // namespace

extern "C" __declspec(dllexport) UINT __stdcall ScheduleNativeImagesMsi(MSIHANDLE session) {
  const std::wstring property = Property(session, L"TovrikNativeImages");
  if (property.empty()) {
    return ERROR_SUCCESS;
  }
  const MSIHANDLE format = MsiCreateRecord(0);
  MsiRecordSetStringW(format, 0, property.c_str());
  const std::wstring line = Text([&](wchar_t *buffer, DWORD *size) {
    return MsiFormatRecordW(session, format, buffer, size);
  });
  MsiCloseHandle(format);
  const MSIHANDLE database = MsiGetActiveDatabase(session);
  MSIHANDLE view = 0;
  MsiDatabaseOpenViewW(
      database,
      L"SELECT `File`.`FileName`, `File`.`Component_`, `Component`.`Directory_` FROM `File`, "
      L"`Component` WHERE `File`.`Component_` = `Component`.`Component`",
      &view);
  MsiViewExecute(view, 0);
  std::map<std::wstring, std::pair<INSTALLSTATE, INSTALLSTATE>> states;
  std::map<std::wstring, std::wstring> folders;
  std::wstring install = line;
  std::wstring uninstall = line;
  bool arrives = false;
  bool leaves = false;
  for (MSIHANDLE record = 0; MsiViewFetch(view, &record) == ERROR_SUCCESS; MsiCloseHandle(record)) {
    const auto field = [record](UINT at) {
      return Text([&](wchar_t *buffer, DWORD *size) {
        return MsiRecordGetStringW(record, at, buffer, size);
      });
    };
    const std::wstring fileName = field(1);
    const std::wstring name = fileName.substr(fileName.find(L'|') + 1);
    if (!MayBeAssembly(name)) {
      continue;
    }
    const std::wstring component = field(2);
    const std::wstring directory = field(3);
    auto state = states.find(component);
    if (state == states.end()) {
      INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
      INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
      MsiGetComponentStateW(session, component.c_str(), &installed, &action);
      state = states.emplace(component, std::make_pair(installed, action)).first;
    }
    auto folder = folders.find(directory);
    if (folder == folders.end()) {
      const std::wstring path = Text([&](wchar_t *buffer, DWORD *size) {
        return MsiGetTargetPathW(session, directory.c_str(), buffer, size);
      });
      folder = folders.emplace(directory, path).first;
    }
    const auto [installed, action] = state->second;
    if (action == INSTALLSTATE_LOCAL) {
      install += L"\n" + folder->second + name;
      arrives = true;
    } else if (installed == INSTALLSTATE_LOCAL &&
               (action == INSTALLSTATE_ABSENT || action == INSTALLSTATE_SOURCE ||
                action == INSTALLSTATE_ADVERTISED)) {
      uninstall += L"\n" + folder->second + name;
      leaves = true;
    }
  }
  MsiCloseHandle(view);
  MsiCloseHandle(database);
  if (arrives) {
    MsiSetPropertyW(session, L"TovrikInstallNativeImages", install.c_str());
  }
  if (leaves) {
    MsiSetPropertyW(session, L"TovrikUninstallNativeImages", uninstall.c_str());
  }
  return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall InstallNativeImagesMsi(MSIHANDLE session) {
  return RunData(session, L"install");
}

extern "C" __declspec(dllexport) UINT __stdcall UninstallNativeImagesMsi(MSIHANDLE session) {
  return RunData(session, L"uninstall");
}
