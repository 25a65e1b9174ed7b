// msi_ui LOG PACKAGE COMMANDLINE [CANCEL]: installs PACKAGE through MsiInstallProductW under an
// external user interface, as a setup program with its own window does. Every action message
// and progress record it is sent goes to LOG (UTF-8, one line each):
//
//   ActionStart: <the installer's text>
//   ActionData: <text>                 (or "ActionData (cancelled): <text>")
//   Info: <text>
//   Progress <action>: <f1> <f2> <f3> <f4>   (or "Progress (cancelled) ...")
//
// where <action> is the action of the last ActionStart (its name, up to the first '.' after
// "Action hh:mm:ss: ") and f1..f4 the record's first four fields (empty where it has fewer). It
// answers IDCANCEL, as the user's Cancel button would, to the first message that CANCEL names:
//
//   data:TEXT                 the first ActionData message whose text holds TEXT
//   progress:ACTION:N         the Nth progress record under ACTION whose field 1 is 2 (a step)
//
// Prints the install's result whole (an exit code reaches a Unix caller as its low byte only).
#include <windows.h>

#include <msi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct Interface {
  HANDLE log;
  std::wstring cancelText;   // data:TEXT
  std::wstring cancelAction; // progress:ACTION:N
  int cancelStep;
  int steps;
  bool cancelled;
  std::wstring action;   // of the last ActionStart
  CRITICAL_SECTION lock; // messages come from the installer's own threads
};

void WriteLine(HANDLE log, const std::wstring &line) {
  const std::wstring text = line + L"\r\n";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], size,
                      nullptr, nullptr);
  DWORD written = 0;
  WriteFile(log, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

// "Action 10:42:15: Name. Description" gives "Name".
std::wstring ActionName(const std::wstring &text) {
  std::size_t start = text.find(L": ");
  if (text.rfind(L"Action ", 0) != 0 || start == std::wstring::npos) {
    return text;
  }
  start += 2;
  const std::size_t end = text.find(L'.', start);
  return text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

// A progress record's text is "1: a 2: b 3: c 4: d " (its fields by number); gives a..d.
std::vector<std::wstring> ProgressFields(const std::wstring &text) {
  std::vector<std::wstring> fields(4);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::wstring label = std::to_wstring(i + 1) + L": ";
    const std::size_t at = text.find(label);
    if (at == std::wstring::npos) {
      continue;
    }
    const std::size_t start = at + label.size();
    const std::size_t end = text.find(L' ', start);
    fields[i] = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
  }
  return fields;
}

int WINAPI Handle(LPVOID context, UINT type, LPCWSTR message) {
  Interface &ui = *static_cast<Interface *>(context);
  const UINT kind = type & 0xFF000000u;
  std::wstring text = message != nullptr ? message : L"";
  for (wchar_t &c : text) {
    if (c == L'\r' || c == L'\n') {
      c = L' ';
    }
  }
  EnterCriticalSection(&ui.lock);
  int answer = IDOK;
  std::wstring line;
  if (kind == INSTALLMESSAGE_PROGRESS) {
    const std::vector<std::wstring> fields = ProgressFields(text);
    if (fields[0] == L"2" && ui.action == ui.cancelAction && ++ui.steps == ui.cancelStep &&
        !ui.cancelled) {
      answer = IDCANCEL;
      ui.cancelled = true;
    }
    line =
        L"Progress " + std::wstring(answer == IDCANCEL ? L"(cancelled) " : L"") + ui.action + L":";
    for (const std::wstring &field : fields) {
      line += L" " + field;
    }
  } else {
    if (kind == INSTALLMESSAGE_ACTIONSTART) {
      ui.action = ActionName(text);
    }
    if (kind == INSTALLMESSAGE_ACTIONDATA && !ui.cancelled && !ui.cancelText.empty() &&
        text.find(ui.cancelText) != std::wstring::npos) {
      answer = IDCANCEL;
      ui.cancelled = true;
    }
    const wchar_t *name = kind == INSTALLMESSAGE_ACTIONSTART  ? L"ActionStart"
                          : kind == INSTALLMESSAGE_ACTIONDATA ? L"ActionData"
                                                              : L"Info";
    line = std::wstring(name) + (answer == IDCANCEL ? L" (cancelled): " : L": ") + text;
  }
  WriteLine(ui.log, line);
  LeaveCriticalSection(&ui.lock);
  return answer;
}

bool ReadCancel(const std::wstring &cancel, Interface &ui) {
  if (cancel.rfind(L"data:", 0) == 0) {
    ui.cancelText = cancel.substr(5);
    return !ui.cancelText.empty();
  }
  const std::size_t colon = cancel.rfind(L':');
  if (cancel.rfind(L"progress:", 0) != 0 || colon <= 9) {
    return false;
  }
  ui.cancelAction = cancel.substr(9, colon - 9);
  ui.cancelStep = _wtoi(cancel.c_str() + colon + 1);
  return ui.cancelStep > 0;
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  static Interface ui;
  if ((argc != 4 && argc != 5) || (argc == 5 && !ReadCancel(argv[4], ui))) {
    std::fwprintf(stderr, L"usage: msi_ui LOG PACKAGE COMMANDLINE [data:TEXT | "
                          L"progress:ACTION:N]\n");
    return 2;
  }
  ui.log = CreateFileW(argv[1], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ui.log == INVALID_HANDLE_VALUE) {
    return 2;
  }
  InitializeCriticalSection(&ui.lock);
  MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
  MsiSetExternalUIW(Handle,
                    INSTALLLOGMODE_ACTIONSTART | INSTALLLOGMODE_ACTIONDATA | INSTALLLOGMODE_INFO |
                        INSTALLLOGMODE_PROGRESS,
                    &ui);
  const UINT result = MsiInstallProductW(argv[2], argv[3]);
  CloseHandle(ui.log);
  std::wprintf(L"result %u\n", result);
  return static_cast<int>(result);
}
