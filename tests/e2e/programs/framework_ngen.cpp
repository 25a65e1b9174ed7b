// Stands in for the .NET Framework's own ngen.exe where a test plants it, under
// C:\windows\Microsoft.NET\<Framework|Framework64>\<version>\, to be started by full path. It
// may be started from msiexec's custom action server, whose environment is not the test's, so it
// takes its orders from stand-in.cfg beside itself (UTF-8, one key=value a line):
//
//   log=PATH          appends one JSON line per run: its own path (GetModuleFileNameW), its
//                     command line, and its arguments as its own parser sees them
//                     (CommandLineToArgvW), and whether another stand-in logging there ran at once
//   exit=N            its exit code (0 when not given)
//   exit-when=N TEXT  exits with N instead when one of its arguments holds TEXT
//   sleep-ms=N        waits before it logs, so that a run its caller did not wait for is missed
//   wait-for=PATH     waits before it logs until PATH exists, so that a test sees it running
//                     however slow the machine
//   inheritable=PATH  a file that its caller holds open through an inheritable handle, whose
//                     value the file holds (call_native --inheritable): it logs whether it got
//                     that handle
//   read-input=1      reads its standard input to the end first, as a program that asks for
//                     input does, and logs how many bytes it read
//   print=TEXT        writes the line to its standard output in the console's code page, as a
//                     .NET console program does (each print= one line, in order); the log holds
//                     the code page
//   print-error=TEXT  the same, to its standard error
//   print-bytes=N     then writes N bytes more, lines of 99 "x" and CR LF
//   hold-ms=N         starts a copy of itself that inherits its output and holds it N ms, and
//                     ends without waiting for it
//   compile=ROW       how it answers executeQueuedItems (or its short form eqi) once it has
//                     logged the run, as ngen's documentation gives the action
//                     ("executeQueuedItems [1|2|3] ... Execute queued compilation jobs", which
//                     "does not return until they are finished"): done, nothing left, it ends
//                     at once with 0; ms:N, a compile of N ms, then 0 (past a limit below N);
//                     hang, a compile that ends only when its caller ends it (a queue that never
//                     empties, as users report of the idle-time task), bounded at 10 minutes;
//                     chatty, the same writing a line every 50 ms, as a compile says each
//                     assembly it takes;
//                     exit:N, a compile that fails at once with N (ngen publishes no exit codes
//                     for the action; -1 is what its failing actions give)
//                     Without it an executeQueuedItems run is any run: it ends with exit=.
//
// It keeps the roots it holds as ngen does: each install that it ends with 0 adds its path (at its
// /queue priority, 3 where none is given) to roots.txt beside itself, each uninstall takes it
// out, a compile of the queue that ends by itself makes the priority-1 ones' images, and display
// answers from them (Display, below), in the forms ngen's output is published
// in, or as these orders make it answer:
//
//   display-made=TEXT  a root whose path holds TEXT is listed as made (no status), as the native
//                      image service shows a root it has compiled
//   display-drop=TEXT  a root whose path holds TEXT is not held: the listing leaves it out, and
//                      asked alone it says so
//   display-form=FORM  german: the listing with its headers in another language (the forms ngen
//                      is published in are English; a localized ngen's are not known); garbage:
//                      bytes that are no listing; hang: it never answers
//
// Each line also holds its current directory, and the machine's performance counter as it ends.
// Without a config or a log it exits with 1.

#include <windows.h>
// CommandLineToArgvW.
#include <shellapi.h>

#include "display_answer.h"
#include "text_lines.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::wstring Widen(const std::string &text) {
  std::wstring wide(text.size(), L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    wide.data(), static_cast<int>(wide.size()));
  wide.resize(n > 0 ? n : 0);
  return wide;
}

std::string Narrow(const std::wstring &wide) {
  if (wide.empty()) {
    return {};
  }
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string text(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                      nullptr, nullptr);
  return text;
}

std::string Json(const std::wstring &wide) {
  std::string out = "\"";
  for (const char c : Narrow(wide)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      static const char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[byte >> 4];
      out += hex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool ReadFile(const std::wstring &path, std::string &content) {
  // Shared for writing too: the caller holds the inheritable file open for writing.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    content.append(buffer, got);
  }
  CloseHandle(file);
  return true;
}

struct Orders {
  std::wstring log;
  int exitCode = 0;
  std::vector<std::pair<int, std::wstring>> exitWhen;
  DWORD sleepMs = 0;
  std::wstring waitFor;
  std::wstring inheritable;
  bool readInput = false;
  std::vector<std::pair<bool, std::string>> prints; // to standard error?, the line in UTF-8
  long printBytes = 0;
  long holdMs = 0;
  std::string compile;
  std::vector<std::wstring> displayMade;
  std::vector<std::wstring> displayDrop;
  std::string displayForm;
};

bool ReadOrders(const std::wstring &path, Orders &orders) {
  std::string content;
  if (!ReadFile(path, content)) {
    return false;
  }
  for (const std::string &line : LinesOf(content)) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      continue;
    }
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "log") {
      orders.log = Widen(value);
    } else if (key == "exit") {
      orders.exitCode = std::atoi(value.c_str());
    } else if (key == "exit-when") {
      const std::size_t space = value.find(' ');
      if (space != std::string::npos) {
        orders.exitWhen.emplace_back(std::atoi(value.substr(0, space).c_str()),
                                     Widen(value.substr(space + 1)));
      }
    } else if (key == "sleep-ms") {
      orders.sleepMs = static_cast<DWORD>(std::atoi(value.c_str()));
    } else if (key == "wait-for") {
      orders.waitFor = Widen(value);
    } else if (key == "inheritable") {
      orders.inheritable = Widen(value);
    } else if (key == "read-input") {
      orders.readInput = value == "1";
    } else if (key == "print" || key == "print-error") {
      orders.prints.emplace_back(key == "print-error", value);
    } else if (key == "print-bytes") {
      orders.printBytes = std::atol(value.c_str());
    } else if (key == "hold-ms") {
      orders.holdMs = std::atol(value.c_str());
    } else if (key == "compile") {
      orders.compile = value;
    } else if (key == "display-made") {
      orders.displayMade.push_back(Widen(value));
    } else if (key == "display-drop") {
      orders.displayDrop.push_back(Widen(value));
    } else if (key == "display-form") {
      orders.displayForm = value;
    }
  }
  return true;
}

// Several stand-ins (one per platform) may share a log: retry while another holds it.
bool Append(const std::wstring &path, const std::string &line) {
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int tries = 0; tries < 500 && file == INVALID_HANDLE_VALUE; ++tries) {
    file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      Sleep(10);
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD written = 0;
  const BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == line.size();
}

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// "true" when the caller's inheritable handle reached this process: the same value names the
// same file here. Another handle may have that value by chance, so the file itself is compared.
std::string Inherited(const std::wstring &path) {
  if (path.empty()) {
    return "null";
  }
  std::string value;
  if (!ReadFile(path, value)) {
    return "null";
  }
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  const auto handle =
      reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(std::strtoul(value.c_str(), nullptr, 10)));
  const bool inherited = file != INVALID_HANDLE_VALUE && SameFile(handle, file);
  CloseHandle(file);
  return inherited ? "true" : "false";
}

void Write(HANDLE to, const std::string &bytes) {
  DWORD written = 0;
  WriteFile(to, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// The console's output code page, as Console.Out encodes with; a hidden console gives the OEM one.
UINT ConsoleCodePage() {
  const UINT codePage = GetConsoleOutputCP();
  return codePage != 0 ? codePage : GetOEMCP();
}

void Print(const Orders &orders) {
  const UINT codePage = ConsoleCodePage();
  for (const auto &[error, utf8] : orders.prints) {
    const std::wstring wide = Widen(utf8);
    const int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string bytes(n > 0 ? n : 0, '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), n,
                        nullptr, nullptr);
    Write(GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), bytes + "\r\n");
  }
  const std::string line = std::string(99, 'x') + "\r\n";
  std::string block;
  while (block.size() < 64 * 1024) {
    block += line;
  }
  for (long left = orders.printBytes; left > 0;) {
    const long now =
        left < static_cast<long>(block.size()) ? left : static_cast<long>(block.size());
    Write(GetStdHandle(STD_OUTPUT_HANDLE), block.substr(0, static_cast<std::size_t>(now)));
    left -= now;
  }
}

// A copy of itself that holds the output it inherits: a process an ngen starts may outlive it.
void StartHolder(const std::wstring &self, long holdMs) {
  std::wstring line = L"\"" + self + L"\" hold " + std::to_wstring(holdMs);
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process;
  if (CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                     nullptr, &startup, &process)) {
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
}

// The executeQueuedItems action as compile= orders it, once the run is logged; its exit code.
int ExecuteQueuedItems(const std::string &row, int code) {
  // Bounded all the same, so that a caller that never ends it fails its test, not the suite.
  if (row == "hang") {
    Sleep(10 * 60 * 1000);
    return 0;
  }
  if (row == "chatty") {
    for (int line = 0; line < 10 * 60 * 20; ++line) {
      Write(GetStdHandle(STD_OUTPUT_HANDLE), "Compiling assembly " + std::to_string(line) + "\r\n");
      Sleep(50);
    }
    return 0;
  }
  if (row.rfind("ms:", 0) == 0) {
    Sleep(static_cast<DWORD>(std::atol(row.c_str() + 3)));
    return 0;
  }
  if (row.rfind("exit:", 0) == 0) {
    return std::atoi(row.c_str() + 5);
  }
  return row == "done" ? 0 : code;
}

bool IsExecuteQueuedItems(const std::wstring &action) {
  return CompareStringOrdinal(action.c_str(), -1, L"executeQueuedItems", -1, TRUE) == CSTR_EQUAL ||
         CompareStringOrdinal(action.c_str(), -1, L"eqi", -1, TRUE) == CSTR_EQUAL;
}

// The machine's performance counter as it ends, which bench/confirm_bench.py times a call's parts
// by.
long long Counter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// ---- The roots it holds, and display -------------------------------------------------------

bool Holds(const std::vector<std::wstring> &texts, const std::wstring &path) {
  for (const std::wstring &text : texts) {
    if (path.find(text) != std::wstring::npos) {
      return true;
    }
  }
  return false;
}

// roots.txt: one root a line, "PRIORITY PATH" in UTF-8.
std::vector<std::pair<int, std::wstring>> ReadRoots(const std::wstring &file) {
  std::vector<std::pair<int, std::wstring>> roots;
  std::string content;
  if (!ReadFile(file, content)) {
    return roots;
  }
  for (const std::string &line : LinesOf(content)) {
    const std::size_t space = line.find(' ');
    if (space != std::string::npos) {
      roots.emplace_back(std::atoi(line.substr(0, space).c_str()), Widen(line.substr(space + 1)));
    }
  }
  return roots;
}

void WriteRoots(const std::wstring &file, const std::vector<std::pair<int, std::wstring>> &roots) {
  std::string content;
  for (const auto &[priority, path] : roots) {
    content += std::to_string(priority) + " " + Narrow(path) + "\n";
  }
  HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out != INVALID_HANDLE_VALUE) {
    Write(out, content);
    CloseHandle(out);
  }
}

// An install that succeeded adds its root (again at the newest priority), an uninstall takes it
// out.
void KeepRoots(const std::wstring &file, int argc, wchar_t **argv) {
  if (argc < 3) {
    return;
  }
  const std::wstring action = argv[1];
  const std::wstring path = argv[2];
  std::vector<std::pair<int, std::wstring>> roots = ReadRoots(file);
  std::vector<std::pair<int, std::wstring>> kept;
  for (const auto &root : roots) {
    if (root.second != path) {
      kept.push_back(root);
    }
  }
  if (action == L"install") {
    int priority = 3; // /queue alone: ngen's default priority (its documentation's Priority Levels)
    for (int i = 3; i < argc; ++i) {
      const std::wstring word = argv[i];
      if (word.size() == 8 && word.rfind(L"/queue:", 0) == 0) {
        priority = word[7] - L'0';
      }
    }
    kept.emplace_back(priority, path);
  }
  WriteRoots(file, kept);
}

// Writes text (UTF-8) in the console's code page, as ngen writes.
void Say(const std::string &utf8) {
  const std::wstring wide = Widen(utf8);
  const UINT codePage = ConsoleCodePage();
  const int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string bytes(n > 0 ? n : 0, '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), n,
                      nullptr, nullptr);
  Write(GetStdHandle(STD_OUTPUT_HANDLE), bytes);
}

// display, with no argument or one path, from the roots it holds (display_answer.h), or in the
// form its orders give. Yields its exit code.
int Display(const Orders &orders, const std::wstring &rootsFile, int argc, wchar_t **argv) {
  if (orders.displayForm == "hang") {
    Sleep(10 * 60 * 1000); // the caller's limit ends it long before
    return 0;
  }
  if (orders.displayForm == "garbage") {
    Write(GetStdHandle(STD_OUTPUT_HANDLE), std::string("\xff\xfeN\0G\0E\0N\0\r\x1a\x07\r\n", 15));
    return 0;
  }
  std::vector<HeldRoot> held;
  for (const auto &[priority, path] : ReadRoots(rootsFile)) {
    if (!Holds(orders.displayDrop, path)) {
      held.push_back({Narrow(path), priority, priority == 0 || Holds(orders.displayMade, path)});
    }
  }
  std::string output;
  const int code = AnswerDisplay(held, argc >= 3 ? Narrow(argv[2]) : std::string(),
                                 orders.displayForm == "german", output);
  Say(output);
  return code;
}

} // namespace

int main() {
  {
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc == 3 && std::wstring(argv[1]) == L"hold") {
      Sleep(static_cast<DWORD>(std::wcstol(argv[2], nullptr, 10)));
      return 0;
    }
    LocalFree(argv);
  }
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  const std::wstring config = self.substr(0, self.rfind(L'\\') + 1) + L"stand-in.cfg";
  Orders orders;
  if (!ReadOrders(config, orders) || orders.log.empty()) {
    return 1;
  }

  // A marker beside the log while it runs: finding one already there means another stand-in
  // runs at the same time, which a caller that waits for each one never causes.
  const std::wstring marker = orders.log + L".running";
  HANDLE running = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool overlapped = running == INVALID_HANDLE_VALUE;
  if (!overlapped) {
    CloseHandle(running);
  }
  Sleep(orders.sleepMs);
  const ULONGLONG deadline = GetTickCount64() + 10 * 60 * 1000;
  while (!orders.waitFor.empty() &&
         GetFileAttributesW(orders.waitFor.c_str()) == INVALID_FILE_ATTRIBUTES &&
         GetTickCount64() < deadline) {
    Sleep(20);
  }
  long input = -1;
  if (orders.readInput) {
    input = 0;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
           got > 0) {
      input += static_cast<long>(got);
    }
  }
  int argc = 0;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const bool display = argv != nullptr && argc >= 2 && std::wstring(argv[1]) == L"display";
  const std::wstring rootsFile = self.substr(0, self.rfind(L'\\') + 1) + L"roots.txt";
  int code = orders.exitCode;
  if (display) {
    code = Display(orders, rootsFile, argc, argv);
  } else {
    Print(orders);
    if (orders.holdMs > 0) {
      StartHolder(self, orders.holdMs);
    }
  }
  std::wstring directory(32768, L'\0');
  directory.resize(GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data()));

  const wchar_t *commandLine = GetCommandLineW();
  std::string line =
      "{\"exe\": " + Json(self) + ", \"commandLine\": " + Json(commandLine) + ", \"args\": [";
  const bool compile = argv != nullptr && argc > 1 && IsExecuteQueuedItems(argv[1]);
  for (int i = 1; argv != nullptr && i < argc; ++i) {
    line += (i > 1 ? ", " : "") + Json(argv[i]);
    for (const auto &[when, text] : orders.exitWhen) {
      if (!display && std::wstring(argv[i]).find(text) != std::wstring::npos) {
        code = when;
      }
    }
  }
  if (!display && code == 0 && argv != nullptr) {
    KeepRoots(rootsFile, argc, argv);
  }
  line += std::string("], \"overlapped\": ") + (overlapped ? "true" : "false") +
          ", \"inherited\": " + Inherited(orders.inheritable) + ", \"cwd\": " + Json(directory) +
          ", \"input\": " + std::to_string(input) +
          ", \"consoleCodePage\": " + std::to_string(ConsoleCodePage()) +
          ", \"counter\": " + std::to_string(Counter()) + "}\n";
  LocalFree(argv);
  const bool logged = Append(orders.log, line);
  if (!overlapped) {
    DeleteFileW(marker.c_str());
  }
  if (!logged) {
    return 1;
  }
  if (!compile || orders.compile.empty()) {
    return code;
  }
  code = ExecuteQueuedItems(orders.compile, code);
  // A compile of the priority-1 queue that ended by itself made those roots' images; one ended
  // at its caller's limit never comes back here, and its roots stay queued.
  if (code == 0) {
    std::vector<std::pair<int, std::wstring>> roots = ReadRoots(rootsFile);
    for (auto &root : roots) {
      root.first = root.first == 1 ? 0 : root.first;
    }
    WriteRoots(rootsFile, roots);
  }
  return code;
}
