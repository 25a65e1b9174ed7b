// A custom action DLL that says what Windows Installer tells a custom action about the package's
// components, so that a suite can see what Wine's msiexec gives where Windows documents the
// answer: LogComponentStates, an immediate action after CostFinalize, writes one line a component
// into the installer's log,
//
//   component-state: <Component> installed <n> action <n>
//
// with MsiGetComponentStateW's two states (INSTALLSTATE_*: -1 unknown, 2 absent, 3 local; or
// "error <n>" where the call fails), and one line with the properties that say which kind of run
// this is:
//
//   component-run: REMOVE=<...> ADDLOCAL=<...> REINSTALL=<...> UPGRADINGPRODUCTCODE=<...>
//
// The text goes into field 1 under a field 0 of "[1]", so that the installer does not read the
// names as its own formatting.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <string>

namespace {

std::wstring Property(MSIHANDLE session, const wchar_t *name) {
  DWORD size = 0;
  wchar_t empty[1] = L"";
  if (MsiGetPropertyW(session, name, empty, &size) != ERROR_MORE_DATA) {
    return L"";
  }
  std::wstring value(size + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  MsiGetPropertyW(session, name, value.data(), &size);
  value.resize(size);
  return value;
}

void Log(MSIHANDLE session, const std::wstring &line) {
  const MSIHANDLE record = MsiCreateRecord(1);
  MsiRecordSetStringW(record, 0, L"[1]");
  MsiRecordSetStringW(record, 1, line.c_str());
  MsiProcessMessage(session, INSTALLMESSAGE_INFO, record);
  MsiCloseHandle(record);
}

} // namespace

extern "C" __declspec(dllexport) UINT __stdcall LogComponentStates(MSIHANDLE session) {
  std::wstring run = L"component-run:";
  for (const wchar_t *name : {L"REMOVE", L"ADDLOCAL", L"REINSTALL", L"UPGRADINGPRODUCTCODE"}) {
    run += std::wstring(L" ") + name + L"=" + Property(session, name);
  }
  Log(session, run);
  const MSIHANDLE database = MsiGetActiveDatabase(session);
  MSIHANDLE view = 0;
  if (MsiDatabaseOpenViewW(database, L"SELECT `Component` FROM `Component`", &view) !=
          ERROR_SUCCESS ||
      MsiViewExecute(view, 0) != ERROR_SUCCESS) {
    Log(session, L"component-state: the Component table does not open");
    MsiCloseHandle(database);
    return ERROR_SUCCESS;
  }
  MSIHANDLE row = 0;
  while (MsiViewFetch(view, &row) == ERROR_SUCCESS) {
    wchar_t name[73] = L"";
    DWORD size = 73;
    MsiRecordGetStringW(row, 1, name, &size);
    MsiCloseHandle(row);
    INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
    INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
    const UINT result = MsiGetComponentStateW(session, name, &installed, &action);
    Log(session, std::wstring(L"component-state: ") + name +
                     (result != ERROR_SUCCESS ? L" error " + std::to_wstring(result)
                                              : L" installed " + std::to_wstring(installed) +
                                                    L" action " + std::to_wstring(action)));
  }
  MsiViewClose(view);
  MsiCloseHandle(view);
  MsiCloseHandle(database);
  return ERROR_SUCCESS;
}
