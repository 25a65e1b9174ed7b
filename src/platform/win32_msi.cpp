// The Win32 half: the installer's msi.dll.

#include "platform/win32.h"

#include <cstdint>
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
  // The scheduling action's: the package's tables, component states, target paths, properties.
  UINT(WINAPI *recordSetInteger)(MsiHandle, UINT, int) = nullptr;
  UINT(WINAPI *recordGetString)(MsiHandle, UINT, LPWSTR, DWORD *) = nullptr;
  MsiHandle(WINAPI *getActiveDatabase)(MsiHandle) = nullptr;
  UINT(WINAPI *databaseOpenView)(MsiHandle, LPCWSTR, MsiHandle *) = nullptr;
  UINT(WINAPI *viewExecute)(MsiHandle, MsiHandle) = nullptr;
  UINT(WINAPI *viewFetch)(MsiHandle, MsiHandle *) = nullptr;
  UINT(WINAPI *getComponentState)(MsiHandle, LPCWSTR, int *, int *) = nullptr;
  UINT(WINAPI *getTargetPath)(MsiHandle, LPCWSTR, LPWSTR, DWORD *) = nullptr;
  UINT(WINAPI *setProperty)(MsiHandle, LPCWSTR, LPCWSTR) = nullptr;
  UINT(WINAPI *formatRecord)(MsiHandle, MsiHandle, LPWSTR, DWORD *) = nullptr;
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
    found.recordSetInteger =
        LookUp<decltype(found.recordSetInteger)>(module, "MsiRecordSetInteger");
    found.recordGetString = LookUp<decltype(found.recordGetString)>(module, "MsiRecordGetStringW");
    found.getActiveDatabase =
        LookUp<decltype(found.getActiveDatabase)>(module, "MsiGetActiveDatabase");
    found.databaseOpenView =
        LookUp<decltype(found.databaseOpenView)>(module, "MsiDatabaseOpenViewW");
    found.viewExecute = LookUp<decltype(found.viewExecute)>(module, "MsiViewExecute");
    found.viewFetch = LookUp<decltype(found.viewFetch)>(module, "MsiViewFetch");
    found.getComponentState =
        LookUp<decltype(found.getComponentState)>(module, "MsiGetComponentStateW");
    found.getTargetPath = LookUp<decltype(found.getTargetPath)>(module, "MsiGetTargetPathW");
    found.setProperty = LookUp<decltype(found.setProperty)>(module, "MsiSetPropertyW");
    found.formatRecord = LookUp<decltype(found.formatRecord)>(module, "MsiFormatRecordW");
    return found;
  }();
  // Every function is in msi.dll since Windows Installer 1.0.
  const bool complete =
      msi.getProperty != nullptr && msi.createRecord != nullptr && msi.recordSetString != nullptr &&
      msi.processMessage != nullptr && msi.closeHandle != nullptr && msi.getMode != nullptr &&
      msi.recordSetInteger != nullptr && msi.recordGetString != nullptr &&
      msi.getActiveDatabase != nullptr && msi.databaseOpenView != nullptr &&
      msi.viewExecute != nullptr && msi.viewFetch != nullptr && msi.getComponentState != nullptr &&
      msi.getTargetPath != nullptr && msi.setProperty != nullptr && msi.formatRecord != nullptr;
  return complete ? &msi : nullptr;
}

// An installer handle, closed on every way out.
using MsiObject = Handle<HandleKind::Installer>;
MsiObject OwnMsi(MsiHandle handle) {
  return MsiObject(reinterpret_cast<void *>(static_cast<std::uintptr_t>(handle)));
}
MsiHandle RawOf(const MsiObject &object) {
  return static_cast<MsiHandle>(reinterpret_cast<std::uintptr_t>(object.Raw()));
}

// A text the installer writes into a buffer (MsiGetProperty's way: ERROR_MORE_DATA with the size
// it needs, without the NUL), in UTF-8.
template <typename Fill>
std::optional<std::string> InstallerText(const Fill &fill, std::uint32_t &error) {
  std::wstring value(256, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(value.size());
    const UINT result = fill(value.data(), &size);
    if (result == ERROR_MORE_DATA) {
      value.assign(static_cast<std::size_t>(size) + 1, L'\0');
      continue;
    }
    if (result != ERROR_SUCCESS) {
      error = result;
      return std::nullopt;
    }
    std::optional<std::string> utf8 = Utf8FromWide(value.data(), size);
    if (!utf8) {
      error = ERROR_NO_UNICODE_TRANSLATION;
    }
    return utf8;
  }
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
  const MsiObject record = OwnMsi(msi->createRecord(static_cast<UINT>(fields.size() - 1)));
  if (!record) {
    return 0;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    msi->recordSetString(RawOf(record), static_cast<UINT>(i), fields[i].c_str());
  }
  return msi->processMessage(session, kind, RawOf(record));
}

InstallerReply ReplyOf(int answer) {
  return answer == IDCANCEL ? InstallerReply::Cancel : InstallerReply::Go;
}

// msi.dll's functions and a text of the caller's in UTF-16; null, with the error, where there is
// no msi.dll (so no installer that could have called) or the text is no UTF-8.
const Msi *MsiWith(const std::string &utf8, std::wstring &wide, std::uint32_t &error) {
  const Msi *msi = MsiFunctions();
  std::optional<std::wstring> converted = WideFromUtf8(utf8);
  if (msi == nullptr || !converted) {
    error = msi == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  wide = std::move(*converted);
  return msi;
}

} // namespace

void win32::CloseInstallerHandle(void *raw) noexcept {
  if (const Msi *msi = MsiFunctions()) {
    msi->closeHandle(static_cast<MsiHandle>(reinterpret_cast<std::uintptr_t>(raw)));
  }
}

std::optional<std::string> InstallerProperty(std::uint32_t session, const std::string &name,
                                             std::uint32_t *error) {
  std::uint32_t why = 0;
  std::wstring property;
  std::optional<std::string> value;
  if (const Msi *msi = MsiWith(name, property, why)) {
    value = InstallerText(
        [&](wchar_t *buffer, DWORD *size) {
          return msi->getProperty(session, property.c_str(), buffer, size);
        },
        why);
  }
  if (!value && error != nullptr) {
    *error = why;
  }
  return value;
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

InstallerReply InstallerProgress(std::uint32_t session, int what, int value, int more) {
  constexpr int kInstallMessageProgress = 0x0A000000;
  const Msi *msi = MsiFunctions();
  if (msi == nullptr) {
    return InstallerReply::Go;
  }
  const MsiObject record = OwnMsi(msi->createRecord(3));
  if (!record) {
    return InstallerReply::Go;
  }
  msi->recordSetInteger(RawOf(record), 1, what);
  msi->recordSetInteger(RawOf(record), 2, value);
  msi->recordSetInteger(RawOf(record), 3, more);
  return ReplyOf(msi->processMessage(session, kInstallMessageProgress, RawOf(record)));
}

std::optional<std::vector<InstallerFileRow>> InstallerFiles(std::uint32_t session,
                                                            std::uint32_t &error,
                                                            FileNameTest whole,
                                                            const void *context) {
  const Msi *msi = MsiFunctions();
  if (msi == nullptr) {
    error = ERROR_INVALID_HANDLE;
    return std::nullopt;
  }
  const MsiObject database = OwnMsi(msi->getActiveDatabase(session));
  if (!database) {
    error = ERROR_INVALID_HANDLE;
    return std::nullopt;
  }
  MsiHandle rawView = 0;
  UINT result = msi->databaseOpenView(
      RawOf(database),
      L"SELECT `File`.`FileName`, `File`.`Component_`, `Component`.`Directory_` FROM `File`, "
      L"`Component` WHERE `File`.`Component_` = `Component`.`Component`",
      &rawView);
  const MsiObject view = OwnMsi(rawView);
  if (result == ERROR_SUCCESS) {
    result = msi->viewExecute(RawOf(view), 0);
  }
  std::vector<InstallerFileRow> rows;
  while (result == ERROR_SUCCESS) {
    MsiHandle rawRecord = 0;
    result = msi->viewFetch(RawOf(view), &rawRecord);
    const MsiObject record = OwnMsi(rawRecord);
    if (result == ERROR_NO_MORE_ITEMS) {
      return rows;
    }
    if (result != ERROR_SUCCESS) {
      break;
    }
    InstallerFileRow row;
    std::string *fields[] = {&row.fileName, &row.component, &row.directory};
    for (UINT field = 1; field <= 3 && result == ERROR_SUCCESS; ++field) {
      if (field == 2 && whole != nullptr && !whole(row.fileName, context)) {
        break;
      }
      std::uint32_t why = 0;
      std::optional<std::string> text = InstallerText(
          [&](wchar_t *buffer, DWORD *size) {
            return msi->recordGetString(RawOf(record), field, buffer, size);
          },
          why);
      result = text ? ERROR_SUCCESS : why;
      *fields[field - 1] = text.value_or(std::string());
    }
    rows.push_back(std::move(row));
  }
  error = result;
  return std::nullopt;
}

std::optional<ComponentState>
InstallerComponentState(std::uint32_t session, const std::string &component, std::uint32_t &error) {
  std::wstring name;
  const Msi *msi = MsiWith(component, name, error);
  if (msi == nullptr) {
    return std::nullopt;
  }
  ComponentState state;
  const UINT result =
      msi->getComponentState(session, name.c_str(), &state.installed, &state.action);
  if (result != ERROR_SUCCESS) {
    error = result;
    return std::nullopt;
  }
  return state;
}

std::optional<std::string> InstallerTargetPath(std::uint32_t session, const std::string &directory,
                                               std::uint32_t &error) {
  std::wstring name;
  const Msi *msi = MsiWith(directory, name, error);
  if (msi == nullptr) {
    return std::nullopt;
  }
  return InstallerText(
      [&](wchar_t *buffer, DWORD *size) {
        return msi->getTargetPath(session, name.c_str(), buffer, size);
      },
      error);
}

std::uint32_t SetInstallerProperty(std::uint32_t session, const std::string &name,
                                   const std::string &value) {
  std::uint32_t error = 0;
  std::wstring wideName;
  std::wstring wideValue;
  const Msi *msi = MsiWith(name, wideName, error);
  if (msi == nullptr || MsiWith(value, wideValue, error) == nullptr) {
    return error;
  }
  return msi->setProperty(session, wideName.c_str(), wideValue.c_str());
}

std::optional<std::string> FormatInstallerText(std::uint32_t session, const std::string &text,
                                               std::uint32_t &error) {
  std::wstring wide;
  const Msi *msi = MsiWith(text, wide, error);
  if (msi == nullptr) {
    return std::nullopt;
  }
  const MsiObject record = OwnMsi(msi->createRecord(0));
  if (!record || msi->recordSetString(RawOf(record), 0, wide.c_str()) != ERROR_SUCCESS) {
    error = ERROR_OUTOFMEMORY;
    return std::nullopt;
  }
  return InstallerText(
      [&](wchar_t *buffer, DWORD *size) {
        return msi->formatRecord(session, RawOf(record), buffer, size);
      },
      error);
}

} // namespace tovrik::platform
