// Plays an installer that calls the native image exports: loads the DLL by path, reads the one
// argument string from a UTF-8 file (the wine command line would re-encode it, and no character
// may change on the way), calls InstallNativeImagesW or UninstallNativeImagesW through a
// __stdcall pointer, and prints "result N". A file that starts with FF FE holds UTF-16LE units
// instead, taken as they stand: a lone surrogate, which no UTF-8 holds, reaches the export.
//
//   call_native.exe [--inheritable FILE] DLL install|uninstall ARGUMENTS-FILE
//   call_native.exe DLL msi-install -        InstallNativeImagesMsi with no installer's handle (0)
//
// --inheritable holds FILE open through an inheritable handle during the call and writes the
// handle's value into it, so that a planted ngen can tell whether it got the handle.
//
// In the 32-bit build the call is made in assembly so that the stack pointer can be compared
// around it: a stdcall function removes its argument, and one that does not (cdecl) leaves the
// caller's stack 4 bytes off, which an installer compiled for stdcall would not survive. That ends
// in exit code 3; no export or no file, in 2. x64 has one calling convention, in which the caller
// removes what it pushed, and so has ARM64, so the 64-bit builds call through a plain pointer.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

bool ReadUtf8File(const wchar_t *path, std::wstring &text) {
  FILE *file = _wfopen(path, L"rb");
  if (file == nullptr) {
    return false;
  }
  std::string bytes;
  for (int c; (c = std::fgetc(file)) != EOF;) {
    bytes.push_back(static_cast<char>(c));
  }
  std::fclose(file);
  if (bytes.empty()) {
    text.clear();
    return true;
  }
  if (bytes.size() % 2 == 0 && bytes.compare(0, 2, "\xff\xfe") == 0) {
    text.assign(reinterpret_cast<const wchar_t *>(bytes.data() + 2), (bytes.size() - 2) / 2);
    return true;
  }
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                    static_cast<int>(bytes.size()), nullptr, 0);
  if (n == 0) {
    return false;
  }
  text.assign(n, L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                      text.data(), n);
  return true;
}

#if defined(__x86_64__) || defined(__aarch64__)
int CallStdcall(void *function, const wchar_t *argument, int &stackMoved) {
  stackMoved = 0;
  return reinterpret_cast<int (*)(const wchar_t *)>(function)(argument);
}
#else
// Pushes the one argument, calls, and gives the result and how far the stack pointer moved
// (0 for a stdcall callee). ESI and EDI are preserved by every Win32 calling convention.
int CallStdcall(void *function, const wchar_t *argument, int &stackMoved) {
  int result;
  int moved;
  __asm__ volatile("movl %%esp, %%esi\n\t"
                   "pushl %[argument]\n\t"
                   "call *%[function]\n\t"
                   "movl %%esp, %%ecx\n\t"
                   "subl %%esi, %%ecx\n\t"
                   "movl %%esi, %%esp\n\t"
                   : "=a"(result), "=c"(moved)
                   : [function] "D"(function), [argument] "b"(argument)
                   : "edx", "esi", "memory", "cc");
  stackMoved = moved;
  return result;
}
#endif

// An inheritable handle to the file, its value written into it; kept open for the process's life.
bool HoldInheritable(const wchar_t *path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  const std::string value = std::to_string(reinterpret_cast<ULONG_PTR>(file));
  DWORD written = 0;
  return WriteFile(file, value.data(), static_cast<DWORD>(value.size()), &written, nullptr) &&
         FlushFileBuffers(file);
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc >= 3 && std::wstring(argv[1]) == L"--inheritable") {
    if (!HoldInheritable(argv[2])) {
      std::fprintf(stderr, "call_native: cannot make %ls\n", argv[2]);
      return 2;
    }
    argc -= 2;
    argv += 2;
  }
  const std::wstring mode = argc == 4 ? argv[2] : L"";
  if (mode != L"install" && mode != L"uninstall" && mode != L"msi-install") {
    std::fprintf(stderr,
                 "usage: call_native.exe DLL install|uninstall|msi-install ARGUMENTS-FILE\n");
    return 2;
  }
  const bool msi = mode == L"msi-install";
  const char *name = msi                  ? "InstallNativeImagesMsi"
                     : mode == L"install" ? "InstallNativeImagesW"
                                          : "UninstallNativeImagesW";
  std::wstring arguments;
  if (!msi && !ReadUtf8File(argv[3], arguments)) {
    std::fprintf(stderr, "call_native: cannot read %ls as UTF-8\n", argv[3]);
    return 2;
  }
  HMODULE module = LoadLibraryW(argv[1]);
  if (module == nullptr) {
    std::fprintf(stderr, "call_native: cannot load %ls (%lu)\n", argv[1], GetLastError());
    return 2;
  }
  void *function = reinterpret_cast<void *>(GetProcAddress(module, name));
  if (function == nullptr) {
    std::fprintf(stderr, "call_native: %ls has no export %s\n", argv[1], name);
    return 2;
  }
  int moved = 0;
  // The MSI export takes a handle of the same width as the pointer the others take.
  const int result = CallStdcall(function, msi ? nullptr : arguments.c_str(), moved);
  if (moved != 0) {
    std::fprintf(stderr, "call_native: %s left the stack %d bytes off: not stdcall\n", name, moved);
    return 3;
  }
  std::printf("result %d\n", result);
  return 0;
}
