// tovrik-check.exe: what a call of the DLL would queue, and why. The roots come from the raw
// command line, not from argv, whose rules turn "C:\Demo\" into C:\Demo" .

#include "check/run_check.h"
#include "platform/platform.h"

#include <cstdio>
#include <exception>

namespace {

void Write(std::FILE *stream, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream); // the report stands before a --run starts ngen
}

} // namespace

int main() {
  try {
    return tovrik::check::RunCheck(
        tovrik::platform::CommandLine(), [](std::string_view bytes) { Write(stdout, bytes); },
        [](std::string_view bytes) { Write(stderr, bytes); });
  } catch (const std::exception &failure) {
    std::fprintf(stderr, "tovrik-check: %s\n", failure.what());
    return 2;
  }
}
