#pragma once

#include <cstdint>

// Windows Installer's scheduling action: once costing has said what this installation does to
// each component, it tells each deferred action which of the package's files are its own.

namespace tovrik {

// The property the package's author sets: the argument line, as the deferred actions read it,
// with the session's properties put in ([INSTALLDIR]) when the schedule is made.
inline constexpr char kScheduleProperty[] = "TovrikNativeImages";

// The deferred actions the schedule feeds, by their CustomAction Ids, whose CustomActionData
// properties it sets: the install at commit, the same in the script where rollback is disabled,
// the removal before RemoveFiles and its rollback, which puts back what it took.
inline constexpr char kInstallAction[] = "TovrikInstallNativeImages";
inline constexpr char kInstallNowAction[] = "TovrikInstallNativeImagesNow";
inline constexpr char kUninstallAction[] = "TovrikUninstallNativeImages";
inline constexpr char kReinstallAction[] = "TovrikReinstallNativeImages";

// Reads the package's File and Component tables and each component's states, writes the data of
// the actions that have work (the install's: the files whose components arrive, local, with the
// names no file of the package holds unless the product is being removed; the removal's and its
// rollback's: the files whose local components leave, with those names where the whole product
// goes), adds their ticks to the progress bar's total, and puts each decision in the installer's
// log. ERROR_SUCCESS (0), whatever happened; with --strict, ERROR_INSTALL_FAILURE (1603) where
// nothing could be scheduled; ERROR_INVALID_HANDLE (6) where the handle is no session.
std::uint32_t RunMsiSchedule(std::uint32_t session) noexcept;

} // namespace tovrik
