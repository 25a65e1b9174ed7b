// The Win32 half: the installer's msi.dll.

#include "platform/win32.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tovrik::platform {

using namespace win32;

namespace {

// An installer handle is a number (msi.dll's functions are rows of the system calls' table, found
// the first time they are needed).
using MsiHandle = unsigned long;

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
  const SystemCalls *msi = CallsWith(Module::Msi);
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
  const MsiObject record = OwnMsi(msi->MsiCreateRecord(static_cast<UINT>(fields.size() - 1)));
  if (!record) {
    return 0;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    msi->MsiRecordSetStringW(RawOf(record), static_cast<UINT>(i), fields[i].c_str());
  }
  return msi->MsiProcessMessage(session, kind, RawOf(record));
}

InstallerReply ReplyOf(int answer) {
  return answer == IDCANCEL ? InstallerReply::Cancel : InstallerReply::Go;
}

// msi.dll's functions and a text of the caller's in UTF-16; null, with the error, where there is
// no msi.dll (so no installer that could have called) or the text is no UTF-8.
const SystemCalls *MsiWith(const std::string &utf8, std::wstring &wide, std::uint32_t &error) {
  const SystemCalls *msi = CallsWith(Module::Msi);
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
  if (const SystemCalls *msi = CallsWith(Module::Msi)) {
    msi->MsiCloseHandle(static_cast<MsiHandle>(reinterpret_cast<std::uintptr_t>(raw)));
  }
}

std::optional<std::string> InstallerProperty(std::uint32_t session, const std::string &name,
                                             std::uint32_t *error) {
  std::uint32_t why = 0;
  std::wstring property;
  std::optional<std::string> value;
  if (const SystemCalls *msi = MsiWith(name, property, why)) {
    value = InstallerText(
        [&](wchar_t *buffer, DWORD *size) {
          return msi->MsiGetPropertyW(session, property.c_str(), buffer, size);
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
  const SystemCalls *msi = CallsWith(Module::Msi);
  if (msi == nullptr) {
    return InstallerPhase::Immediate;
  }
  if (msi->MsiGetMode(session, kRunModeCommit)) {
    return InstallerPhase::Commit;
  }
  if (msi->MsiGetMode(session, kRunModeRollback)) {
    return InstallerPhase::Rollback;
  }
  return msi->MsiGetMode(session, kRunModeScheduled) ? InstallerPhase::Scheduled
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

InstallerReply InstallerProgress(std::uint32_t session, Progress kind, int value, int more) {
  constexpr int kInstallMessageProgress = 0x0A000000;
  const SystemCalls *msi = CallsWith(Module::Msi);
  if (msi == nullptr) {
    return InstallerReply::Go;
  }
  const MsiObject record = OwnMsi(msi->MsiCreateRecord(3));
  if (!record) {
    return InstallerReply::Go;
  }
  msi->MsiRecordSetInteger(RawOf(record), 1, static_cast<int>(kind));
  msi->MsiRecordSetInteger(RawOf(record), 2, value);
  msi->MsiRecordSetInteger(RawOf(record), 3, more);
  return ReplyOf(msi->MsiProcessMessage(session, kInstallMessageProgress, RawOf(record)));
}

std::optional<InstallerFileRows> InstallerFiles(std::uint32_t session, std::uint32_t &error,
                                                FileNameTest take, const void *context) {
  const SystemCalls *msi = CallsWith(Module::Msi);
  if (msi == nullptr) {
    error = ERROR_INVALID_HANDLE;
    return std::nullopt;
  }
  const MsiObject database = OwnMsi(msi->MsiGetActiveDatabase(session));
  if (!database) {
    error = ERROR_INVALID_HANDLE;
    return std::nullopt;
  }
  // A custom action has no read of a table but this, one record a fetch: MsiDatabaseExport
  // "cannot be called from custom actions" (Wine 8's refuses the active database's handle there
  // with ERROR_INVALID_HANDLE), and custom actions "are limited to working with only the active
  // database of the session" ("Accessing a Database or Session from Inside a Custom Action"), so
  // no copy of the package opened apart either.
  MsiHandle rawView = 0;
  UINT result = msi->MsiDatabaseOpenViewW(
      RawOf(database),
      L"SELECT `File`.`FileName`, `File`.`Component_`, `Component`.`Directory_` FROM `File`, "
      L"`Component` WHERE `File`.`Component_` = `Component`.`Component`",
      &rawView);
  const MsiObject view = OwnMsi(rawView);
  if (result == ERROR_SUCCESS) {
    result = msi->MsiViewExecute(RawOf(view), 0);
  }
  InstallerFileRows rows;
  while (result == ERROR_SUCCESS) {
    MsiHandle rawRecord = 0;
    result = msi->MsiViewFetch(RawOf(view), &rawRecord);
    const MsiObject record = OwnMsi(rawRecord);
    if (result == ERROR_NO_MORE_ITEMS) {
      return rows;
    }
    if (result != ERROR_SUCCESS) {
      break;
    }
    InstallerFileRow row;
    std::string *fields[] = {&row.fileName, &row.component, &row.directory};
    bool taken = true;
    for (UINT field = 1; field <= 3 && taken && result == ERROR_SUCCESS; ++field) {
      std::uint32_t why = 0;
      std::optional<std::string> text = InstallerText(
          [&](wchar_t *buffer, DWORD *size) {
            return msi->MsiRecordGetStringW(RawOf(record), field, buffer, size);
          },
          why);
      result = text ? ERROR_SUCCESS : why;
      *fields[field - 1] = text.value_or(std::string());
      taken = field != 1 || take(row.fileName, context);
    }
    if (result == ERROR_SUCCESS && !taken) {
      ++rows.others;
    } else if (result == ERROR_SUCCESS) {
      rows.taken.push_back(std::move(row));
    }
  }
  error = result;
  return std::nullopt;
}

std::optional<ComponentState>
InstallerComponentState(std::uint32_t session, const std::string &component, std::uint32_t &error) {
  std::wstring name;
  const SystemCalls *msi = MsiWith(component, name, error);
  if (msi == nullptr) {
    return std::nullopt;
  }
  ComponentState state;
  const UINT result =
      msi->MsiGetComponentStateW(session, name.c_str(), &state.installed, &state.action);
  if (result != ERROR_SUCCESS) {
    error = result;
    return std::nullopt;
  }
  return state;
}

std::optional<std::string> InstallerTargetPath(std::uint32_t session, const std::string &directory,
                                               std::uint32_t &error) {
  std::wstring name;
  const SystemCalls *msi = MsiWith(directory, name, error);
  if (msi == nullptr) {
    return std::nullopt;
  }
  return InstallerText(
      [&](wchar_t *buffer, DWORD *size) {
        return msi->MsiGetTargetPathW(session, name.c_str(), buffer, size);
      },
      error);
}

std::uint32_t SetInstallerProperty(std::uint32_t session, std::initializer_list<const char *> names,
                                   const std::string &value) {
  std::uint32_t error = 0;
  std::wstring wideValue;
  const SystemCalls *msi = MsiWith(value, wideValue, error);
  for (const char *name : names) {
    std::wstring wideName;
    if (msi == nullptr || MsiWith(name, wideName, error) == nullptr) {
      return error;
    }
    if (const UINT result = msi->MsiSetPropertyW(session, wideName.c_str(), wideValue.c_str());
        result != ERROR_SUCCESS) {
      return result;
    }
  }
  return error;
}

std::optional<std::string> FormatInstallerText(std::uint32_t session, const std::string &text,
                                               std::uint32_t &error) {
  std::wstring wide;
  const SystemCalls *msi = MsiWith(text, wide, error);
  if (msi == nullptr) {
    return std::nullopt;
  }
  const MsiObject record = OwnMsi(msi->MsiCreateRecord(0));
  if (!record || msi->MsiRecordSetStringW(RawOf(record), 0, wide.c_str()) != ERROR_SUCCESS) {
    error = ERROR_OUTOFMEMORY;
    return std::nullopt;
  }
  return InstallerText(
      [&](wchar_t *buffer, DWORD *size) {
        return msi->MsiFormatRecordW(session, RawOf(record), buffer, size);
      },
      error);
}

} // namespace tovrik::platform
