// The Win32 half of the platform layer: what its topics share (win32.h). The topics are
// win32_text.cpp (text and code pages), win32_files.cpp (files and listings), win32_process.cpp
// (processes and pipes) and win32_msi.cpp (the installer's msi.dll).

#include "platform/win32.h"

#include <cstddef>
#include <cstring>

static_assert(sizeof(void *) == sizeof(&CreateEventW),
              "the table copies function pointers as void *");

namespace tovrik::platform {

void CloseHandleOf(HandleKind kind, void *raw) noexcept {
  if (kind == HandleKind::Listing) {
    FindClose(static_cast<HANDLE>(raw));
  } else if (kind == HandleKind::Installer) {
    win32::CloseInstallerHandle(raw);
  } else {
    CloseHandle(static_cast<HANDLE>(raw));
  }
}

namespace win32 {

HMODULE SystemModule(const wchar_t *name) {
  if (HMODULE loaded = GetModuleHandleW(name)) {
    return loaded;
  }
  wchar_t directory[MAX_PATH];
  const UINT length = GetSystemDirectoryW(directory, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return nullptr;
  }
  return LoadLibraryW((std::wstring(directory, length) + L"\\" + name).c_str());
}

namespace {

// The table, and for each entry its name, where it lies in the table and what the system's own
// is, so that a probe can point it elsewhere and back.
struct CallRow {
  const char *name;
  std::size_t offset;
  void *system;
};

SystemCalls &Table() {
  static SystemCalls calls = [] {
    SystemCalls found;
    // Every process has kernel32 loaded.
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    found.initializeAttributeList = LookUp<decltype(found.initializeAttributeList)>(
        kernel32, "InitializeProcThreadAttributeList");
    found.updateAttribute =
        LookUp<decltype(found.updateAttribute)>(kernel32, "UpdateProcThreadAttribute");
    found.deleteAttributeList =
        LookUp<decltype(found.deleteAttributeList)>(kernel32, "DeleteProcThreadAttributeList");
    found.finalPathOfHandle =
        LookUp<decltype(found.finalPathOfHandle)>(kernel32, "GetFinalPathNameByHandleW");
    found.setFileInformation =
        LookUp<decltype(found.setFileInformation)>(kernel32, "SetFileInformationByHandle");
    found.fileInformation =
        LookUp<decltype(found.fileInformation)>(kernel32, "GetFileInformationByHandleEx");
    return found;
  }();
  return calls;
}

template <typename Function> void *Address(Function function) {
  return reinterpret_cast<void *>(function);
}

const CallRow *Rows(std::size_t &count) {
  static const SystemCalls system = Table();
  static const CallRow rows[] = {
      {"CreateFileW", offsetof(SystemCalls, createFile), Address(system.createFile)},
      {"MultiByteToWideChar", offsetof(SystemCalls, multiByteToWideChar),
       Address(system.multiByteToWideChar)},
      {"WideCharToMultiByte", offsetof(SystemCalls, wideCharToMultiByte),
       Address(system.wideCharToMultiByte)},
      {"CreateNamedPipeW", offsetof(SystemCalls, createNamedPipe), Address(system.createNamedPipe)},
      {"CreateEventW", offsetof(SystemCalls, createEvent), Address(system.createEvent)},
      {"ReadFile", offsetof(SystemCalls, readFile), Address(system.readFile)},
      {"CreateProcessW", offsetof(SystemCalls, createProcess), Address(system.createProcess)},
      {"InitializeProcThreadAttributeList", offsetof(SystemCalls, initializeAttributeList),
       Address(system.initializeAttributeList)},
      {"UpdateProcThreadAttribute", offsetof(SystemCalls, updateAttribute),
       Address(system.updateAttribute)},
      {"DeleteProcThreadAttributeList", offsetof(SystemCalls, deleteAttributeList),
       Address(system.deleteAttributeList)},
      {"GetFinalPathNameByHandleW", offsetof(SystemCalls, finalPathOfHandle),
       Address(system.finalPathOfHandle)},
      {"SetFileInformationByHandle", offsetof(SystemCalls, setFileInformation),
       Address(system.setFileInformation)},
      {"GetFileInformationByHandleEx", offsetof(SystemCalls, fileInformation),
       Address(system.fileInformation)},
  };
  count = sizeof rows / sizeof rows[0];
  return rows;
}

} // namespace

const SystemCalls &Calls() {
  return Table();
}

bool PointCallAt(const char *win32Name, void *function) {
  std::size_t count = 0;
  const CallRow *rows = Rows(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (std::strcmp(rows[i].name, win32Name) == 0) {
      void *const pointer = function != nullptr ? function : rows[i].system;
      // Every entry is a function pointer, of one size and representation on Windows.
      std::memcpy(reinterpret_cast<char *>(&Table()) + rows[i].offset, &pointer, sizeof pointer);
      return true;
    }
  }
  return false;
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD want = static_cast<DWORD>(bytes.size() < 0x10000000 ? bytes.size() : 0x10000000);
    if (!WriteFile(file, bytes.data(), want, &written, nullptr) || written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

} // namespace win32

} // namespace tovrik::platform
