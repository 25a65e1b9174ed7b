// The Win32 half: the installer's msi.dll.

#include "common/win32.h"

#include <initializer_list>
#include <vector>

namespace tovrik::platform {

using namespace win32;

namespace {

// msi.dll's few functions, looked up once: importing them would load msi.dll into every process
// that loads the library. The installer has it loaded; where it is not, it is loaded from the
// system directory by its full path.
using MsiHandle = unsigned long;
struct Msi {
  UINT(WINAPI *getProperty)(MsiHandle, LPCWSTR, LPWSTR, DWORD *) = nullptr;
  MsiHandle(WINAPI *createRecord)(UINT) = nullptr;
  UINT(WINAPI *recordSetString)(MsiHandle, UINT, LPCWSTR) = nullptr;
  int(WINAPI *processMessage)(MsiHandle, int, MsiHandle) = nullptr;
  UINT(WINAPI *closeHandle)(MsiHandle) = nullptr;
  BOOL(WINAPI *getMode)(MsiHandle, int) = nullptr;
};

const Msi *MsiFunctions() {
  static const Msi msi = [] {
    Msi found;
    const HMODULE module = SystemModule(L"msi.dll");
    found.getProperty = LookUp<decltype(found.getProperty)>(module, "MsiGetPropertyW");
    found.createRecord = LookUp<decltype(found.createRecord)>(module, "MsiCreateRecord");
    found.recordSetString = LookUp<decltype(found.recordSetString)>(module, "MsiRecordSetStringW");
    found.processMessage = LookUp<decltype(found.processMessage)>(module, "MsiProcessMessage");
    found.closeHandle = LookUp<decltype(found.closeHandle)>(module, "MsiCloseHandle");
    found.getMode = LookUp<decltype(found.getMode)>(module, "MsiGetMode");
    return found;
  }();
  const bool complete = msi.getProperty != nullptr && msi.createRecord != nullptr &&
                        msi.recordSetString != nullptr && msi.processMessage != nullptr &&
                        msi.closeHandle != nullptr && msi.getMode != nullptr;
  return complete ? &msi : nullptr;
}

// Sends a message with a record of these fields (field 0 first); the user interface's answer.
int SendInstallerMessage(std::uint32_t session, int kind,
                         std::initializer_list<std::string_view> utf8Fields) {
  const Msi *msi = MsiFunctions();
  if (msi == nullptr) {
    return 0;
  }
  std::vector<std::wstring> fields;
  for (std::string_view field : utf8Fields) {
    const std::optional<std::wstring> wide = WideFromUtf8(field);
    if (!wide) {
      return 0;
    }
    fields.push_back(*wide);
  }
  const MsiHandle record = msi->createRecord(static_cast<UINT>(fields.size() - 1));
  if (record == 0) {
    return 0;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    msi->recordSetString(record, static_cast<UINT>(i), fields[i].c_str());
  }
  const int answer = msi->processMessage(session, kind, record);
  msi->closeHandle(record);
  return answer;
}

InstallerReply ReplyOf(int answer) {
  return answer == IDCANCEL ? InstallerReply::Cancel : InstallerReply::Go;
}

} // namespace

std::optional<std::string> InstallerProperty(std::uint32_t session, const std::string &name,
                                             std::uint32_t *error) {
  const Msi *msi = MsiFunctions();
  const std::optional<std::wstring> property = WideFromUtf8(name);
  const auto fail = [error](std::uint32_t why) {
    if (error != nullptr) {
      *error = why;
    }
    return std::nullopt;
  };
  if (msi == nullptr) {
    return fail(ERROR_INVALID_HANDLE); // no msi.dll: no installer that could have called
  }
  if (!property) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  std::wstring value(256, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(value.size());
    const UINT result = msi->getProperty(session, property->c_str(), value.data(), &size);
    if (result == ERROR_MORE_DATA) {
      value.assign(static_cast<std::size_t>(size) + 1, L'\0');
      continue;
    }
    if (result != ERROR_SUCCESS) {
      return fail(result);
    }
    return Utf8FromWide(value.data(), size);
  }
}

void InstallerMessage(std::uint32_t session, const std::string &utf8Line) {
  constexpr int kInstallMessageInfo = 0x04000000;
  SendInstallerMessage(session, kInstallMessageInfo, {"[1]", utf8Line});
}

InstallerPhase QueryInstallerPhase(std::uint32_t session) {
  constexpr int kRunModeScheduled = 16;
  constexpr int kRunModeRollback = 17;
  constexpr int kRunModeCommit = 18;
  const Msi *msi = MsiFunctions();
  if (msi == nullptr) {
    return InstallerPhase::Immediate;
  }
  if (msi->getMode(session, kRunModeCommit)) {
    return InstallerPhase::Commit;
  }
  if (msi->getMode(session, kRunModeRollback)) {
    return InstallerPhase::Rollback;
  }
  return msi->getMode(session, kRunModeScheduled) ? InstallerPhase::Scheduled
                                                  : InstallerPhase::Immediate;
}

InstallerReply InstallerActionStart(std::uint32_t session, const std::string &action,
                                    const std::string &description) {
  constexpr int kInstallMessageActionStart = 0x08000000;
  return ReplyOf(
      SendInstallerMessage(session, kInstallMessageActionStart, {"", action, description, "[1]"}));
}

InstallerReply InstallerActionData(std::uint32_t session, const std::string &utf8Text) {
  constexpr int kInstallMessageActionData = 0x09000000;
  return ReplyOf(SendInstallerMessage(session, kInstallMessageActionData, {"", utf8Text}));
}

} // namespace tovrik::platform
