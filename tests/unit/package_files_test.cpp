#include "locate/package_files.h"

#include "platform/fake.h"
#include "worklist/assembly_list.h"

#include <gtest/gtest.h>

using namespace tovrik;

namespace tovrik {
bool operator==(const PackageFile &a, const PackageFile &b) {
  return a.path == b.path && a.inSet == b.inSet;
}
} // namespace tovrik

namespace {

const PackageSchedule kSchedule = {
    .argumentLine = "--list \"D:\\App\\assemblies.txt\" \"D:\\App\\\"",
    .ticks = 1000000,
    .others = false,
    .unlisted = true,
    .files = {{.path = "D:\\App\\Core.dll", .inSet = true},
              {.path = "D:\\App\\Reports\\Reports.dll", .inSet = false}}};

std::vector<Entry> Read(std::string list) {
  std::vector<Entry> entries;
  ReadAssemblyListBytes(std::move(list), platform::Encoding::Utf8, entries);
  return entries;
}

TEST(PackageSchedule, ReadsBackWhatItWrites) {
  const std::string data = FormatPackageSchedule(kSchedule);
  EXPECT_EQ(data, "tovrik schedule 1\nticks 1000000\nothers no\nunlisted yes\n"
                  "line --list \"D:\\App\\assemblies.txt\" \"D:\\App\\\"\n"
                  "file + D:\\App\\Core.dll\nfile - D:\\App\\Reports\\Reports.dll");
  PackageSchedule read;
  ASSERT_EQ(ReadPackageSchedule(data, read), ActionDataForm::Schedule);
  EXPECT_EQ(read.argumentLine, kSchedule.argumentLine);
  EXPECT_EQ(read.ticks, kSchedule.ticks);
  EXPECT_EQ(read.others, kSchedule.others);
  EXPECT_EQ(read.unlisted, kSchedule.unlisted);
  EXPECT_EQ(read.files, kSchedule.files);
}

// A package's own type 51 action sets an argument line; data marked as a schedule is read only
// whole, so that a cut or altered one starts nothing rather than something else.
TEST(PackageSchedule, TellsAnArgumentLineFromASchedulesDamage) {
  const std::pair<const char *, ActionDataForm> cases[] = {
      {"--list \"D:\\App\\assemblies.txt\" \"D:\\App\\\"", ActionDataForm::ArgumentLine},
      {"", ActionDataForm::ArgumentLine},
      {"tovrik schedule 2\nticks 0\nothers yes\nunlisted no\nline x", ActionDataForm::ArgumentLine},
      {"tovrik schedule 1\nticks 0\nothers yes\nunlisted no\nline ", ActionDataForm::Schedule},
      {"tovrik schedule 1", ActionDataForm::Damaged},
      {"tovrik schedule 1\nticks \nothers yes\nunlisted no\nline x", ActionDataForm::Damaged},
      {"tovrik schedule 1\nticks -1\nothers yes\nunlisted no\nline x", ActionDataForm::Damaged},
      {"tovrik schedule 1\nticks 4294967296\nothers yes\nunlisted no\nline x",
       ActionDataForm::Damaged},
      {"tovrik schedule 1\nticks 1\nothers maybe\nunlisted no\nline x", ActionDataForm::Damaged},
      {"tovrik schedule 1\nticks 1\nothers yes\nline x", ActionDataForm::Damaged},
      {"tovrik schedule 1\nticks 1\nothers yes\nunlisted 1\nline x", ActionDataForm::Damaged},
      {"tovrik schedule 1\nticks 1\nothers yes\nunlisted no\nfile + D:\\a.dll",
       ActionDataForm::Damaged},
      {"tovrik schedule 1\nticks 1\nothers yes\nunlisted no\nline x\nfile * D:\\a.dll",
       ActionDataForm::Damaged},
      {"tovrik schedule 1\nticks 1\nothers yes\nunlisted no\nline x\nfile + D:\\",
       ActionDataForm::Damaged},
      {"tovrik schedule 1\nticks 1\nothers yes\nunlisted no\nline x\n", ActionDataForm::Schedule},
  };
  for (const auto &[data, form] : cases) {
    PackageSchedule schedule;
    EXPECT_EQ(ReadPackageSchedule(data, schedule), form) << data;
  }
}

// Every file of the schedule, written by the scheduling action or by hand, passes the one path
// rule and lies below a root, or is taken out of it with its fault (None: below no root); the
// rest keep their order.
TEST(PackageSchedule, LeavesOutTheFilesThePathRuleRefuses) {
  fake::Reset();
  const std::pair<const char *, std::optional<PathFault>> cases[] = {
      {"D:\\App\\Core.dll", std::nullopt},
      {"d:/app/plugins/Reports.dll", std::nullopt}, // either separator, names as the disk folds
      {"\\\\server\\share\\App\\Net.dll", std::nullopt},
      {"Any.dll", PathFault::Relative},
      {"rel\\Plug.dll", PathFault::Relative},
      {"\\App\\Plug.dll", PathFault::CurrentDrive},
      {"D:Plug.dll", PathFault::DriveRelative},
      {"//./pipe/x/Plug.dll", PathFault::DeviceNamespace},
      {"\\\\?\\D:\\App\\Plug.dll", PathFault::LongForm},
      {"\\\\server\\pipe\\Plug.dll", PathFault::PipeShare},
      {"D:\\App\\NUL\\Plug.dll", PathFault::DeviceName},
      {"D:\\App\\com1.dll", PathFault::DeviceName},
      {"E:\\Plug.dll", PathFault::None},
      {"D:\\Apps\\Plug.dll", PathFault::None},
      {"D:\\App\\..\\Windows\\Plug.dll", PathFault::None},
      {"D:\\App\\", PathFault::None}, // a root itself is no file below it
  };
  PackageSchedule schedule;
  std::vector<PackageFile> kept;
  std::vector<std::pair<std::string, PathFault>> expected;
  for (const auto &[path, fault] : cases) {
    schedule.files.push_back(PackageFile{path, true});
    if (fault) {
      expected.emplace_back(path, *fault);
    } else {
      kept.push_back(PackageFile{path, true});
    }
  }
  const StringList roots = {"D:\\App\\", "\\\\server\\share\\App", "relative\\"};
  std::vector<std::pair<std::string, PathFault>> refused;
  for (const RefusedPackageFile &file : LeaveOutRefusedFiles(schedule, roots)) {
    refused.emplace_back(file.path, file.fault);
  }
  EXPECT_EQ(refused, expected);
  EXPECT_EQ(schedule.files, kept);
  // No root, no file.
  PackageSchedule none = kSchedule;
  EXPECT_EQ(LeaveOutRefusedFiles(none, {}).size(), 2u);
  EXPECT_TRUE(none.files.empty());
}

// Damaged data still says its argument line where a line of it holds one, so that its --strict
// counts.
TEST(PackageSchedule, FindsTheArgumentLineOfDamagedData) {
  EXPECT_EQ(ArgumentLineOfDamaged("tovrik schedule 1\nticks x\nline --strict D:\\\nfile + D:\\"),
            "--strict D:\\");
  EXPECT_EQ(ArgumentLineOfDamaged("tovrik schedule 1\nticks 1\nfile + D:\\a.dll"), "");
}

// The package's word on each entry: a name it holds in the set is found there and nowhere else;
// one whose files are all outside it is left alone; the rest follow others.
TEST(PackageSchedule, SettlesTheEntriesItSpeaksFor) {
  fake::Reset();
  const PackageSchedule schedule = {.argumentLine = "",
                                    .ticks = 0,
                                    .others = false,
                                    .files = {{.path = "D:\\App\\Old\\Core.dll", .inSet = false},
                                              {.path = "D:\\App\\Core.dll", .inSet = true},
                                              {.path = "D:\\App\\Second\\Core.dll", .inSet = true},
                                              {.path = "D:\\App\\Reports.dll", .inSet = false}}};
  std::vector<Entry> entries = Read("Assembly core.DLL\r\nAssembly Reports.dll\r\n"
                                    "Assembly Shared.dll\r\nPath C:\\S.dll\r\n# a comment\r\n");
  SettleByPackage(entries, schedule);
  EXPECT_EQ(entries[0].package, PackageWord::InSet);
  EXPECT_EQ(entries[0].found, "D:\\App\\Core.dll");
  EXPECT_EQ(entries[1].package, PackageWord::NotInSet);
  EXPECT_EQ(entries[1].found, "");
  EXPECT_EQ(entries[2].package, PackageWord::NotPackage);
  EXPECT_EQ(entries[3].package, PackageWord::NotPackage);
  EXPECT_EQ(entries[4].package, PackageWord::None);

  std::vector<Entry> looked = Read("Assembly Shared.dll\r\nPath C:\\S.dll\r\n");
  PackageSchedule withOthers = schedule;
  withOthers.others = true;
  SettleByPackage(looked, withOthers);
  EXPECT_EQ(looked[0].package, PackageWord::None);
  EXPECT_EQ(looked[1].package, PackageWord::None);
}

// Where the list on disk is another product's, the set's assemblies it does not name are the
// action's too, each after the list's entries; what it names, or is no assembly, is not added.
TEST(PackageSchedule, TakesTheSetsAssembliesTheListDoesNotName) {
  fake::Reset();
  const PackageSchedule schedule = {.argumentLine = "",
                                    .ticks = 0,
                                    .others = true,
                                    .unlisted = true,
                                    .files = {{.path = "D:\\App\\Core.dll", .inSet = false},
                                              {.path = "D:\\App\\Ui.dll", .inSet = true},
                                              {.path = "D:\\App\\Shared.DLL", .inSet = true},
                                              {.path = "D:\\App\\Readme.txt", .inSet = true},
                                              {.path = "D:\\App\\Tool.exe", .inSet = true},
                                              {.path = "D:\\App\\Gone.dll", .inSet = false}}};
  std::vector<Entry> entries = Read("Assembly Core.dll\r\nAssembly shared.dll\r\n");
  SettleByPackage(entries, schedule);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].package, PackageWord::NotInSet);
  EXPECT_EQ(entries[1].found, "D:\\App\\Shared.DLL");
  for (const auto &[entry, name] : {std::pair{&entries[2], "Ui.dll"}, {&entries[3], "Tool.exe"}}) {
    EXPECT_EQ(entry->line, 0u);
    EXPECT_EQ(entry->kind, EntryKind::Assembly);
    EXPECT_EQ(entry->value, name);
    EXPECT_EQ(entry->found, std::string("D:\\App\\") + name);
    EXPECT_EQ(entry->package, PackageWord::InSet);
  }

  std::vector<Entry> listed = Read("Assembly Core.dll\r\n");
  PackageSchedule own = schedule;
  own.unlisted = false;
  SettleByPackage(listed, own);
  EXPECT_EQ(listed.size(), 1u);
}

} // namespace
