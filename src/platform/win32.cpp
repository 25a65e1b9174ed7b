// The Win32 half of the platform layer: what its topics share (win32.h). The topics are
// win32_text.cpp (text and code pages), win32_files.cpp (files and listings), win32_process.cpp
// (processes and pipes) and win32_msi.cpp (the installer's msi.dll).

#include "platform/win32.h"

#include <cstring>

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

// A function of a module by its name, as its own type; null where the module lacks it.
template <typename Function> Function LookUp(HMODULE module, const char *name) {
  if (module == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

// Each row's function: an imported one by its address, the others by their names, so that only
// an imported one is named where the linker would import it.
#define TOVRIK_FROM_Imported(name) ::name
#define TOVRIK_FROM_Kernel32(name) nullptr
#define TOVRIK_FROM_Ntdll(name) nullptr
#define TOVRIK_FROM_Msi(name) nullptr
#define TOVRIK_FROM_User32(name) nullptr

template <typename Function>
bool Fill(Module module, HMODULE found, Module rowModule, Function &entry, Function imported,
          const char *name) {
  if (rowModule != module) {
    return true;
  }
  entry = module == Module::Imported ? imported : LookUp<Function>(found, name);
  return entry != nullptr;
}

// Fills the table's rows of one module; whether each was found.
bool FillModule(SystemCalls &table, Module module) {
  HMODULE found = nullptr;
  if (module == Module::Kernel32) {
    found = GetModuleHandleW(L"kernel32.dll");
  } else if (module == Module::Ntdll) {
    found = GetModuleHandleW(L"ntdll.dll");
  } else if (module == Module::Msi) {
    found = SystemModule(L"msi.dll");
  } else if (module == Module::User32) {
    found = SystemModule(L"user32.dll");
  }
  bool complete = true;
#define TOVRIK_FILL(rowModule, name, ...)                                                          \
  complete &= Fill(module, found, Module::rowModule, table.name,                                   \
                   static_cast<decltype(table.name)>(TOVRIK_FROM_##rowModule(name)), #name);
#define TOVRIK_FILL_CALL(rowModule, name, failure, error) TOVRIK_FILL(rowModule, name)
#define TOVRIK_FILL_FUNCTION(rowModule, name, type) TOVRIK_FILL(rowModule, name)
  TOVRIK_SYSTEM_CALLS(TOVRIK_FILL_CALL, TOVRIK_FILL_FUNCTION)
#undef TOVRIK_FILL
#undef TOVRIK_FILL_CALL
#undef TOVRIK_FILL_FUNCTION
  return complete;
}

SystemCalls &Table() {
  static SystemCalls table = [] {
    SystemCalls found;
    // Every process has kernel32 and ntdll loaded; a function missing from them stays null.
    FillModule(found, Module::Imported);
    FillModule(found, Module::Kernel32);
    FillModule(found, Module::Ntdll);
    return found;
  }();
  return table;
}

// The system's own entries of the CALL rows, so that a probe can point one elsewhere and back.
const SystemCalls &SystemsOwn() {
  static const SystemCalls system = Table();
  return system;
}

template <typename Function>
bool Point(const char *name, const char *wanted, Function &entry, Function system, void *function) {
  if (std::strcmp(name, wanted) != 0) {
    return false;
  }
  entry = function != nullptr ? reinterpret_cast<Function>(function) : system;
  return true;
}

} // namespace

const SystemCalls &Calls() {
  return Table();
}

const SystemCalls *CallsWith(Module module) {
  // Each module's rows once, and only where asked for: msi.dll is not loaded for NSIS.
  bool complete = true;
  if (module == Module::Msi) {
    static const bool msi = FillModule(Table(), Module::Msi);
    complete = msi;
  } else if (module == Module::User32) {
    static const bool user32 = FillModule(Table(), Module::User32);
    complete = user32;
  }
  return complete ? &Table() : nullptr;
}

bool PointCallAt(const char *win32Name, void *function) {
  const SystemCalls &system = SystemsOwn();
  SystemCalls &table = Table();
  bool pointed = false;
#define TOVRIK_POINT(module, name, failure, error)                                                 \
  pointed = pointed || Point(win32Name, #name, table.name, system.name, function);
#define TOVRIK_NO_POINT(module, name, type)
  TOVRIK_SYSTEM_CALLS(TOVRIK_POINT, TOVRIK_NO_POINT)
#undef TOVRIK_POINT
#undef TOVRIK_NO_POINT
  return pointed;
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
