#include "locate/package_files.h"

#include "platform/platform.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace tovrik {

namespace {

// The data's lines: one fact each, "key value".
constexpr std::string_view kTicks = "ticks ";
constexpr std::string_view kOthers = "others ";
constexpr std::string_view kUnlisted = "unlisted ";
constexpr std::string_view kLine = "line ";
constexpr std::string_view kFileIn = "file + ";
constexpr std::string_view kFileOut = "file - ";

bool TakePrefix(std::string_view &text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) {
    return false;
  }
  text.remove_prefix(prefix.size());
  return true;
}

// The next line of the data, without its end; nullopt at the end of the data.
std::optional<std::string_view> NextLine(std::string_view &data) {
  if (data.empty()) {
    return std::nullopt;
  }
  const std::size_t end = data.find('\n');
  const std::string_view line = data.substr(0, end);
  data.remove_prefix(end == std::string_view::npos ? data.size() : end + 1);
  return line;
}

std::string_view FileNameOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('\\');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "yes" or "no" after key, on the data's next line.
bool TakeYesNo(std::string_view &data, std::string_view key, bool &value) {
  std::optional<std::string_view> line = NextLine(data);
  std::string_view word;
  if (!line || !TakePrefix(word = *line, key) || (word != "yes" && word != "no")) {
    return false;
  }
  value = word == "yes";
  return true;
}

} // namespace

bool MayBeAssembly(std::string_view fileName) {
  const std::size_t dot = fileName.find_last_of('.');
  const std::optional<std::string> extension =
      dot == std::string_view::npos
          ? std::nullopt
          : platform::FoldName(fileName.substr(dot), platform::Encoding::Utf8);
  return extension == ".DLL" || extension == ".EXE";
}

std::string FormatPackageSchedule(const PackageSchedule &schedule) {
  std::string data(kScheduleMark);
  data.append("\n").append(kTicks).append(std::to_string(schedule.ticks));
  data.append("\n").append(kOthers).append(schedule.others ? "yes" : "no");
  data.append("\n").append(kUnlisted).append(schedule.unlisted ? "yes" : "no");
  data.append("\n").append(kLine).append(schedule.argumentLine);
  for (const PackageFile &file : schedule.files) {
    data.append("\n").append(file.inSet ? kFileIn : kFileOut).append(file.path);
  }
  return data;
}

ActionDataForm ReadPackageSchedule(std::string_view data, PackageSchedule &schedule) {
  std::optional<std::string_view> line = NextLine(data);
  if (!line || *line != kScheduleMark) {
    return ActionDataForm::ArgumentLine;
  }
  schedule = PackageSchedule();
  std::string_view value;
  if (!(line = NextLine(data)) || !TakePrefix(value = *line, kTicks)) {
    return ActionDataForm::Damaged;
  }
  const auto [end, error] =
      std::from_chars(value.data(), value.data() + value.size(), schedule.ticks);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
      schedule.ticks > kMostTicks) {
    return ActionDataForm::Damaged;
  }
  if (!TakeYesNo(data, kOthers, schedule.others) ||
      !TakeYesNo(data, kUnlisted, schedule.unlisted)) {
    return ActionDataForm::Damaged;
  }
  if (!(line = NextLine(data)) || !TakePrefix(value = *line, kLine)) {
    return ActionDataForm::Damaged;
  }
  schedule.argumentLine = std::string(value);
  while ((line = NextLine(data))) {
    value = *line;
    const bool inSet = TakePrefix(value, kFileIn);
    if ((!inSet && !TakePrefix(value, kFileOut)) || FileNameOf(value).empty()) {
      return ActionDataForm::Damaged;
    }
    schedule.files.push_back(PackageFile{std::string(value), inSet});
  }
  return ActionDataForm::Schedule;
}

std::string ArgumentLineOfDamaged(std::string_view data) {
  while (const std::optional<std::string_view> line = NextLine(data)) {
    std::string_view value = *line;
    if (TakePrefix(value, kLine)) {
      return std::string(value);
    }
  }
  return std::string();
}

std::optional<PathFault> FaultOfPackageFile(std::string_view path, const StringList &roots) {
  if (const PathFault fault = FaultOfPath(path); fault != PathFault::None) {
    return fault;
  }
  for (const std::string &root : roots) {
    if (FaultOfPath(root) == PathFault::None && IsBelow(path, root, platform::Encoding::Utf8)) {
      return std::nullopt;
    }
  }
  return PathFault::None;
}

std::vector<RefusedPackageFile> LeaveOutRefusedFiles(PackageSchedule &schedule,
                                                     const StringList &roots) {
  std::vector<RefusedPackageFile> refused;
  std::vector<PackageFile> kept;
  for (PackageFile &file : schedule.files) {
    if (const std::optional<PathFault> fault = FaultOfPackageFile(file.path, roots)) {
      refused.push_back(RefusedPackageFile{std::move(file.path), *fault});
    } else {
      kept.push_back(std::move(file));
    }
  }
  schedule.files = std::move(kept);
  return refused;
}

void SettleByPackage(std::vector<Entry> &entries, const PackageSchedule &schedule) {
  constexpr platform::Encoding kUtf8 = platform::Encoding::Utf8;
  std::vector<std::optional<std::string>> folded;
  folded.reserve(schedule.files.size());
  for (const PackageFile &file : schedule.files) {
    folded.push_back(platform::FoldName(FileNameOf(file.path), kUtf8));
  }
  // The names the list holds, as the file system compares them: the set's files they leave out
  // are the ones unlisted speaks of.
  std::vector<std::string> listedNames;
  for (Entry &entry : entries) {
    const std::string *name = entry.kind == EntryKind::Assembly ? RunText(entry) : nullptr;
    const std::optional<std::string> foldedName =
        name != nullptr ? platform::FoldName(*name, kUtf8) : std::nullopt;
    for (std::size_t i = 0; foldedName && i < schedule.files.size(); ++i) {
      if (folded[i] != foldedName) {
        continue;
      }
      if (schedule.files[i].inSet) {
        entry.package = PackageWord::InSet;
        entry.found = schedule.files[i].path;
        break;
      }
      entry.package = PackageWord::NotInSet;
    }
    if (entry.package == PackageWord::None && !schedule.others &&
        entry.kind != EntryKind::Comment) {
      entry.package = PackageWord::NotPackage;
    }
    if (foldedName && schedule.unlisted) {
      listedNames.push_back(*foldedName);
    }
  }
  for (std::size_t i = 0; schedule.unlisted && i < schedule.files.size(); ++i) {
    const PackageFile &file = schedule.files[i];
    const std::string_view name = FileNameOf(file.path);
    if (!file.inSet || !folded[i] || !MayBeAssembly(name) ||
        std::find(listedNames.begin(), listedNames.end(), *folded[i]) != listedNames.end()) {
      continue;
    }
    Entry entry;
    entry.kind = EntryKind::Assembly;
    entry.separator = ' ';
    entry.keyword = "Assembly";
    entry.value = std::string(name);
    entry.found = file.path;
    entry.package = PackageWord::InSet;
    entries.push_back(std::move(entry));
  }
}

} // namespace tovrik
