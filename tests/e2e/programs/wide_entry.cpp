// Zig 0.11's mingw runtime starts main only and knows no -municode: this main gives wmain the
// command line in UTF-16, split as the runtime's wide entry splits it.

#include <windows.h>
// CommandLineToArgvW.
#include <shellapi.h>

int wmain(int argc, wchar_t **argv);

int main() {
  int argc = 0;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  return argv == nullptr ? 2 : wmain(argc, argv);
}
