#include "dll/installer_exports.h"

#include "dll/module_directory.h"
#include "platform/paths.h"
#include "run/options.h"

#include <utility>

namespace tovrik {

Reader ExportReader(NgenAction action, bool underInstaller) {
  if (action == NgenAction::Install) {
    return underInstaller ? Reader::MsiInstallExport : Reader::InstallExport;
  }
  return underInstaller ? Reader::MsiUninstallExport : Reader::UninstallExport;
}

namespace {

Request WithLibrarysList(ParsedOptions parsed) {
  Request request;
  request.parsed = std::move(parsed);
  if (request.parsed.options.listFile.empty()) {
    if (const std::optional<std::string> directory = FindModuleDirectoryUtf8()) {
      request.defaultListFile = FileIn(*directory, kListFileName);
    }
  }
  return request;
}

} // namespace

Request ExportRequest(NgenAction action, std::u16string_view line) {
  return WithLibrarysList(ReadArgumentLine(line, ExportReader(action, false)));
}

Request ExportRequest(NgenAction action, std::string_view utf8Line) {
  return WithLibrarysList(ReadArgumentLine(utf8Line, ExportReader(action, false)));
}

int RunStdcallExport(NgenAction action, std::u16string_view line) noexcept {
  try {
    // Without --log nothing reads the report.
    return RunNativeImages(ExportRequest(action, line), Host());
  } catch (...) {
    return kSomeNotDone;
  }
}

} // namespace tovrik
