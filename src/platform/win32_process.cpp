// The Win32 half: this process, the machine, and the processes it starts with their pipes.

#include "platform/machine.h"
#include "platform/win32.h"

#include <algorithm>
#include <vector>

namespace tovrik::platform {

using namespace win32;

std::u16string CommandLine() {
  return std::u16string(AsUtf16(GetCommandLineW()));
}

std::string CurrentDirectory(Encoding encoding) {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) {
    return std::string();
  }
  std::wstring directory(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, directory.data());
  if (length == 0 || length >= size) {
    return std::string();
  }
  directory.resize(length);
  return TextFrom(directory, encoding).value_or(std::string());
}

std::optional<std::string> EnvironmentVariable(const std::string &name) {
  const DWORD size = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
  if (size == 0) {
    // Only this error means not set; a variable set to nothing may also yield 0.
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
      return std::nullopt;
    }
    return std::string();
  }
  std::string value(size, '\0');
  const DWORD length = GetEnvironmentVariableA(name.c_str(), value.data(), size);
  if (length >= size) {
    return std::nullopt;
  }
  value.resize(length);
  return value;
}

std::optional<std::string> SystemDirectory() {
  char buffer[MAX_PATH];
  const UINT length = GetSystemDirectoryA(buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return std::nullopt;
  }
  return std::string(buffer, length);
}

std::optional<std::string> WindowsDirectory(Encoding encoding) {
  wchar_t buffer[MAX_PATH];
  const UINT length = GetSystemWindowsDirectoryW(buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return std::nullopt;
  }
  return TextFrom(std::wstring_view(buffer, length), encoding);
}

Machine QueryMachine() {
  // Each looked up (rows of the table): IsWow64Process2 and IsWow64GuestMachineSupported came with
  // Windows 10 1709, IsWow64Process with XP SP2, and an import of any would keep the library from
  // loading where it is missing.
  const SystemCalls &calls = Calls();
  const auto isWow64Process2 = calls.IsWow64Process2;
  const auto isWow64Process = calls.IsWow64Process;
  const auto guestSupported = calls.IsWow64GuestMachineSupported;
  std::optional<std::uint16_t> nativeMachine;
  USHORT processMachine = 0;
  USHORT native = 0;
  if (isWow64Process2 != nullptr &&
      isWow64Process2(GetCurrentProcess(), &processMachine, &native)) {
    nativeMachine = native;
  }
  std::optional<bool> underWow64;
  BOOL wow64 = FALSE;
  if (!nativeMachine && isWow64Process != nullptr && isWow64Process(GetCurrentProcess(), &wow64)) {
    underWow64 = wow64 != FALSE;
  }
  std::optional<bool> runsX64;
  BOOL supported = FALSE;
  constexpr USHORT kMachineAmd64 = 0x8664;
  if (guestSupported != nullptr && SUCCEEDED(guestSupported(kMachineAmd64, &supported))) {
    runsX64 = supported != FALSE;
  }
  return DecodeMachine(nativeMachine, underWow64, sizeof(void *) == 8, runsX64);
}

WindowsVersion QueryWindowsVersion() {
  OSVERSIONINFOW info;
  ZeroMemory(&info, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  WindowsVersion version;
  if (GetVersionExW(&info)) {
    version.major = info.dwMajorVersion;
    version.minor = info.dwMinorVersion;
  }
  return version;
}

bool StartHiddenProcess(const std::string &application, std::string &commandLine,
                        ProcessHandles &handles) {
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  ZeroMemory(&process, sizeof process);
  if (!CreateProcessA(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  handles.process = Handle<HandleKind::Process>(process.hProcess);
  handles.thread = Handle<HandleKind::Thread>(process.hThread);
  return true;
}

namespace {

// The system's error of a call that failed; one that said none is still a failure.
std::uint32_t LastError() {
  const DWORD error = GetLastError();
  return error != 0 ? error : ERROR_GEN_FAILURE;
}

// A pipe for a program's output: the read end overlapped, so that this process can wait on the
// program and on its output at once; the write end inheritable, for the program. An anonymous
// pipe cannot be overlapped, so it is a named one of a name no other pipe has, that takes no
// client from another machine and only one from this one.
bool CreateOutputPipe(OwnedHandle &read, OwnedHandle &write, std::uint32_t &error) {
  static LONG pipes = 0;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const std::wstring name = L"\\\\.\\pipe\\tovrik-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(InterlockedIncrement(&pipes)) + L"-" +
                            std::to_wstring(now.QuadPart);
  constexpr DWORD kRejectRemoteClients = 0x00000008; // PIPE_REJECT_REMOTE_CLIENTS, Vista and later
  const auto create = [&name](DWORD rejectRemote) {
    return Calls().CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | rejectRemote, 1, 0, 0x10000, 0, nullptr);
  };
  read = Own(create(kRejectRemoteClients));
  if (!read && GetLastError() == ERROR_INVALID_PARAMETER) {
    read = Own(create(0)); // Windows XP knows no such flag
  }
  if (!read) {
    error = LastError();
    return false;
  }
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // As every open: identification only, though the server is this process's own.
  write = Own(Calls().CreateFileW(
      name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!write) {
    error = GetLastError();
    return false;
  }
  return true;
}

// The waits on a running program: without a limit, until an object is signalled; with one, in
// slices, the limit and then the caller asked whenever a slice has passed (whether the wait timed
// out or the program's output woke it: a program that writes all the time still has its limit),
// and the program ended once either says so, again after each slice until it has ended.
struct ProgramWait {
  HANDLE process;
  const RunLimit *limit;
  DWORD started; // GetTickCount, whose wrap the unsigned differences take
  ProgramRun &run;
  DWORD asked = started;

  void Ask() {
    if (run.end != RunEnd::Itself) {
      return;
    }
    const DWORD now = GetTickCount();
    if (now - started >= limit->limitMs) {
      run.end = RunEnd::AtLimit;
    } else if (now - asked >= limit->askEveryMs) {
      asked = now;
      if (limit->goOn && !limit->goOn()) {
        run.end = RunEnd::Stopped;
      }
    }
    if (run.end != RunEnd::Itself) {
      TerminateProcess(process, ERROR_TIMEOUT);
    }
  }

  DWORD For(DWORD count, const HANDLE *objects) {
    if (limit == nullptr) {
      return WaitForMultipleObjects(count, objects, FALSE, INFINITE);
    }
    for (;;) {
      Ask();
      const DWORD now = GetTickCount();
      const DWORD untilAsk = limit->askEveryMs - std::min<DWORD>(now - asked, limit->askEveryMs);
      const DWORD untilLimit = limit->limitMs - std::min<DWORD>(now - started, limit->limitMs);
      const DWORD slice =
          run.end == RunEnd::Itself ? std::min(untilAsk, untilLimit) : limit->askEveryMs;
      const DWORD waited = WaitForMultipleObjects(count, objects, FALSE, slice);
      if (waited != WAIT_TIMEOUT) {
        return waited;
      }
      if (run.end != RunEnd::Itself) {
        TerminateProcess(process, ERROR_TIMEOUT);
      }
    }
  }
};

// Reads the program's output until the pipe ends, keeping the first limit bytes. Once the program
// has ended, only what is already waiting is read: a process it started may hold the pipe open
// for as long as it runs. Yields the system's error where a read failed, else 0.
std::uint32_t ReadOutput(HANDLE pipe, HANDLE event, ProgramWait &wait, std::size_t limit,
                         ProgramRun &run) {
  const HANDLE process = wait.process;
  const auto take = [&run, limit](const char *bytes, DWORD count) {
    const std::size_t room = limit - run.output.size();
    const std::size_t kept = count < room ? count : room;
    run.output.append(bytes, kept);
    run.outputDropped += count - kept;
  };
  char buffer[4096];
  bool ended = false;
  for (;;) {
    DWORD waiting = 0;
    if (ended && (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0)) {
      return 0;
    }
    OVERLAPPED overlapped;
    ZeroMemory(&overlapped, sizeof overlapped);
    overlapped.hEvent = event;
    ResetEvent(event);
    if (!Calls().ReadFile(pipe, buffer, sizeof buffer, nullptr, &overlapped)) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) {
        return 0; // every writer has closed it
      }
      if (error != ERROR_IO_PENDING) {
        return error;
      }
    }
    if (!ended) {
      HANDLE both[2] = {event, process};
      if (wait.For(2, both) == WAIT_OBJECT_0 + 1) {
        ended = true;
        CancelIo(pipe); // what came before the cancel still completes below
      }
    }
    DWORD count = 0;
    const BOOL done = GetOverlappedResult(pipe, &overlapped, &count, TRUE);
    take(buffer, count);
    if (!done) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) {
        return 0;
      }
      if (error != ERROR_OPERATION_ABORTED) {
        return error;
      }
    }
  }
}

// A list of the handles a program inherits, and no other (Vista and later, looked up).
struct InheritedHandles {
  std::vector<unsigned char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  HANDLE handles[2] = {nullptr, nullptr};
  InheritedHandles() = default;
  InheritedHandles(const InheritedHandles &) = delete;
  InheritedHandles &operator=(const InheritedHandles &) = delete;
  ~InheritedHandles() {
    if (list != nullptr) {
      Calls().DeleteProcThreadAttributeList(list);
    }
  }
};

// Fills the list with the two handles; the system's error where it cannot.
std::uint32_t ListInheritedHandles(InheritedHandles &inherited, HANDLE first, HANDLE second) {
  const SystemCalls &calls = Calls();
  if (calls.InitializeProcThreadAttributeList == nullptr ||
      calls.UpdateProcThreadAttribute == nullptr ||
      calls.DeleteProcThreadAttributeList == nullptr) {
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  SIZE_T size = 0;
  calls.InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  if (size == 0) {
    return LastError();
  }
  inherited.storage.resize(size);
  const auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(inherited.storage.data());
  if (!calls.InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    return LastError();
  }
  inherited.list = list;
  inherited.handles[0] = first;
  inherited.handles[1] = second;
  if (!calls.UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                       inherited.handles, sizeof inherited.handles, nullptr,
                                       nullptr)) {
    return LastError();
  }
  return 0;
}

} // namespace

ProgramRun RunHiddenProgramUtf8(const std::string &application, const std::string &commandLine,
                                const std::string &directory, std::size_t outputLimit,
                                const RunLimit *limit) {
  ProgramRun run;
  const std::optional<std::wstring> program = WideFromUtf8(application);
  std::optional<std::wstring> line = WideFromUtf8(commandLine);
  const std::optional<std::wstring> current = WideFromUtf8(directory);
  if (!program || !line || !current) {
    run.error = ERROR_NO_UNICODE_TRANSLATION;
    return run;
  }
  // Everything the wait needs exists before the program starts, or it is not started: a program
  // whose output is never read blocks on a full pipe, and the wait on it never ends.
  const OwnedHandle event = Own(Calls().CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) {
    run.error = LastError();
    return run;
  }
  // Standard input is the NUL device: an ngen that reads its input sees its end at once, where it
  // would wait on the installer's console for ever.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const OwnedHandle nul = Own(
      Calls().CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                          OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!nul) {
    run.error = GetLastError();
    return run;
  }
  OwnedHandle read;
  OwnedHandle write;
  if (!CreateOutputPipe(read, write, run.error)) {
    return run;
  }
  // The program inherits these two handles and no other, whatever else of the caller's is
  // inheritable.
  InheritedHandles inherited;
  run.error = ListInheritedHandles(inherited, RawOf(nul), RawOf(write));
  if (run.error != 0) {
    return run;
  }
  STARTUPINFOEXW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = RawOf(nul);
  startup.StartupInfo.hStdOutput = RawOf(write);
  startup.StartupInfo.hStdError = RawOf(write);
  startup.lpAttributeList = inherited.list;
  PROCESS_INFORMATION process;
  ZeroMemory(&process, sizeof process);
  if (!Calls().CreateProcessW(program->c_str(), line->data(), nullptr, nullptr, TRUE,
                              CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                              current->c_str(), &startup.StartupInfo, &process)) {
    run.error = LastError();
    return run;
  }
  run.started = true;
  const OwnedHandle processHandle = Own(process.hProcess);
  CloseHandle(process.hThread);
  ProgramWait wait{process.hProcess, limit, GetTickCount(), run};
  // Only the program may hold the write end now, so that the pipe ends when it does.
  write.Close();
  run.outputError = ReadOutput(RawOf(read), RawOf(event), wait, outputLimit, run);
  // A program whose output is no longer read must not wait on a full pipe: its writes fail now.
  read.Close();
  wait.For(1, &process.hProcess);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  run.exitCode = code;
  return run;
}

void WaitForProcess(const Handle<HandleKind::Process> &process) {
  WaitForSingleObject(static_cast<HANDLE>(process.Raw()), INFINITE);
}

} // namespace tovrik::platform
