#include "dll/nsis_plugin.h"

#include "dll/installer_exports.h"
#include "dll/nsis_stack.h"
#include "platform/nsis.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace tovrik {

namespace {

// The installer is a process of this library's own bitness.
constexpr nsis::Layout kInstallersLayout =
    sizeof(void *) == 8 ? nsis::Layout::Bits64 : nsis::Layout::Bits32;

std::string_view InstallersBytes(const void *address, std::size_t size) {
  return std::string_view(static_cast<const char *>(address), size);
}

// Where the installer's flags block is, from extra_parameters; null where none was given (an
// installer older than NSIS 2.0 passes none).
char *FlagsBlock(void *extra) {
  if (extra == nullptr) {
    return nullptr;
  }
  const std::optional<nsis::ExtraParameters> parameters = nsis::DecodeExtraParameters(
      InstallersBytes(extra, nsis::ExtraParametersSize(kInstallersLayout)), kInstallersLayout);
  return reinterpret_cast<char *>(static_cast<std::uintptr_t>(parameters->execFlags));
}

// Pops the top entry: unlinks it and frees it, as NSIS's own Pop does. Empty where the stack is.
std::u16string PopText(void **stackTop, std::size_t stringSize) {
  if (stackTop == nullptr || *stackTop == nullptr) {
    return std::u16string();
  }
  void *top = *stackTop;
  const std::optional<nsis::StackEntry> entry = nsis::DecodeStackEntry(
      InstallersBytes(top, nsis::StackEntryReadSize(kInstallersLayout, stringSize)),
      kInstallersLayout, stringSize);
  *stackTop = reinterpret_cast<void *>(static_cast<std::uintptr_t>(entry->next));
  platform::FreeInstallerBlock(top);
  return entry->text;
}

void PushText(void **stackTop, std::size_t stringSize, std::u16string_view text) {
  if (stackTop == nullptr) {
    return;
  }
  const std::string bytes = nsis::EncodeStackEntry(reinterpret_cast<std::uintptr_t>(*stackTop),
                                                   text, kInstallersLayout, stringSize);
  if (bytes.empty()) {
    return;
  }
  void *block = platform::AllocateInstallerBlock(bytes.size());
  if (block == nullptr) {
    return;
  }
  std::memcpy(block, bytes.data(), bytes.size());
  *stackTop = block;
}

std::u16string ResultText(int result) {
  const std::string digits = std::to_string(result);
  return std::u16string(digits.begin(), digits.end());
}

int RunPopped(NgenAction action, void *installerWindow, std::size_t stringSize, void **stackTop,
              const char *flagsBlock) {
  const std::u16string argument = PopText(stackTop, stringSize);
  std::optional<nsis::ExecFlags> flags;
  if (flagsBlock != nullptr) {
    flags = nsis::DecodeExecFlags(InstallersBytes(flagsBlock, nsis::kExecFlagsSize));
  }
  const bool silent = flags && (*flags)[nsis::Flag::Silent] != 0;
  const nsis::DetailsPrint print =
      flags ? nsis::DecodeDetailsPrint((*flags)[nsis::Flag::StatusUpdate]) : nsis::DetailsPrint{};
  platform::DetailsWindow window;
  if (!silent && (print.list || print.text)) {
    window = platform::FindDetailsWindow(installerWindow);
  }
  const ReportSink details = [&window, print](const std::string &line) {
    if (window.list != nullptr || window.text != nullptr) {
      platform::WriteDetailsLine(window, line, print.list, print.text);
    }
  };
  Host host;
  host.report = details;
  return RunNativeImages(ExportRequest(action, argument), host);
}

} // namespace

void RunNsisPlugin(NgenAction action, void *installerWindow, int stringSize, void **stackTop,
                   void *extra) noexcept {
  const std::size_t units = stringSize > 0 ? static_cast<std::size_t>(stringSize) : 0;
  int result = kSomeNotDone;
  char *flagsBlock = nullptr;
  try {
    flagsBlock = FlagsBlock(extra);
    result = RunPopped(action, installerWindow, units, stackTop, flagsBlock);
  } catch (...) {
    result = kSomeNotDone;
  }
  try {
    PushText(stackTop, units, ResultText(result));
  } catch (...) {
  }
  if (result != kAllDone && flagsBlock != nullptr) {
    const std::int32_t set = 1;
    std::memcpy(flagsBlock + nsis::FlagOffset(nsis::Flag::ExecError), &set, sizeof set);
  }
}

} // namespace tovrik
