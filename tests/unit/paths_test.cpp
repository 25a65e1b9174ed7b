#include "platform/paths.h"

#include "platform/fake.h"

#include <gtest/gtest.h>

using namespace tovrik;

namespace {

constexpr platform::Encoding kAnsi = platform::Encoding::Ansi;

class Paths : public testing::Test {
protected:
  void SetUp() override { fake::Reset(); }
};

TEST_F(Paths, HaveTheirDirectoryUpToTheLastSeparator) {
  const std::pair<std::string, std::string> cases[] = {
      {"D:\\Setup\\assemblies.txt", "D:\\Setup\\"},
      {"lists/a.txt", "lists/"},
      {"C:\\x/y\\a.txt", "C:\\x/y\\"},
      {"C:\\x\\y/a.txt", "C:\\x\\y/"},
      {"a.txt", ""},
      {"C:a.txt", "C:"},
  };
  for (const auto &[file, directory] : cases) {
    EXPECT_EQ(DirectoryOf(file, kAnsi), directory) << file;
  }
  fake::Configure().ansiCodePage = 932;
  EXPECT_EQ(DirectoryOf("C:\\\x83\x5c\x61.txt", kAnsi), "C:\\");
}

TEST_F(Paths, JoinWithABackslashWhereTheDirectoryHasNoSeparatorAtItsEnd) {
  EXPECT_EQ(JoinPath("C:\\fw", "ngen.exe", kAnsi), "C:\\fw\\ngen.exe");
  EXPECT_EQ(JoinPath("C:\\fw\\", "ngen.exe", kAnsi), "C:\\fw\\ngen.exe");
  EXPECT_EQ(JoinPath("C:/fw/", "ngen.exe", kAnsi), "C:/fw/ngen.exe");
  EXPECT_EQ(JoinPath("", "ngen.exe", kAnsi), "ngen.exe");
  fake::Configure().ansiCodePage = 932;
  EXPECT_EQ(JoinPath("C:\\\x83\x5c", "ngen.exe", kAnsi), "C:\\\x83\x5c\\ngen.exe");
  // In UTF-8 no byte leads a pair, though 0xE3 0x81 would under code page 932: the backslash
  // after U+3041 ends the directory.
  EXPECT_EQ(JoinPath("C:\\\xe3\x81\x81\\", "x", platform::Encoding::Utf8), "C:\\\xe3\x81\x81\\x");
}

TEST_F(Paths, OfTheLibrarysFilesFollowTheirDirectory) {
  EXPECT_EQ(FileIn("D:\\Setup\\", kListFileName), "D:\\Setup\\assemblies.txt");
  EXPECT_EQ(ScriptPathIn("D:\\Setup\\"), "D:\\Setup\\tovrik.bat");
  EXPECT_EQ(ScriptPathIn(""), "tovrik.bat");
  EXPECT_EQ(ScriptPathIn("C:"), "C:tovrik.bat");
}

// One rule for every path a caller names. Either separator counts, as Win32 reads both.
TEST_F(Paths, ThatACallerNamesAreFullPathsToFilesOnADisk) {
  const std::pair<std::string, PathFault> cases[] = {
      {"C:\\Program Files\\Demo\\", PathFault::None},
      {"c:/demo/list.txt", PathFault::None},
      {"\\\\server\\share\\list.txt", PathFault::None},
      {"//server/share/", PathFault::None},
      {"C:\\Console\\nul_.txt", PathFault::None}, // names that only begin like a device's
      {"C:\\x\\COM10", PathFault::None},
      {"", PathFault::Empty},
      {"C:x\\list.txt", PathFault::DriveRelative},
      {"\\x\\list.txt", PathFault::CurrentDrive},
      {"/x", PathFault::CurrentDrive},
      {"x\\list.txt", PathFault::Relative},
      {"..\\list.txt", PathFault::Relative},
      {"\\\\.\\pipe\\x", PathFault::DeviceNamespace},
      {"//./C:/list.txt", PathFault::DeviceNamespace},
      {"\\\\.", PathFault::DeviceNamespace},
      {"\\?\?\\C:\\list.txt", PathFault::DeviceNamespace},
      {"\\\\?\\C:\\list.txt", PathFault::LongForm},
      {"\\\\?\\UNC\\server\\share\\list.txt", PathFault::LongForm},
      {"\\\\server\\pipe\\x", PathFault::PipeShare},
      {"\\\\localhost\\PIPE\\x", PathFault::PipeShare},
      {"\\\\server\\MailSlot\\x", PathFault::PipeShare},
      {"C:\\x\\NUL", PathFault::DeviceName},
      {"C:\\x\\nul.txt", PathFault::DeviceName},
      {"C:\\x\\NUL .log", PathFault::DeviceName},
      {"C:\\x\\con\\list.txt", PathFault::DeviceName},
      {"C:\\x\\COM1", PathFault::DeviceName},
      {"C:\\x\\lpt9.dll", PathFault::DeviceName},
      {"C:\\x\\COM0", PathFault::DeviceName},
      {"C:\\x\\COM\xc2\xb9", PathFault::DeviceName}, // COM with a superscript one, in UTF-8
      {"C:\\x\\LPT\xb3.txt", PathFault::DeviceName}, // and with a superscript three in 1252
      {"C:\\x\\CONOUT$", PathFault::DeviceName},
      {"C:\\x\\prn", PathFault::DeviceName},
      // Windows ends a device's name at a colon too, and drops the spaces before it.
      {"C:\\x\\NUL:", PathFault::DeviceName},
      {"C:\\x\\COM1:", PathFault::DeviceName},
      {"C:\\x\\CON ", PathFault::DeviceName},
      {"C:\\x\\con :stream", PathFault::DeviceName},
      {"C:\\x\\NULL:", PathFault::None},
      {"\\\\server", PathFault::NoShare},
      {"\\\\server\\", PathFault::NoShare},
      {"//server//share", PathFault::NoShare},
  };
  for (const auto &[path, fault] : cases) {
    EXPECT_EQ(FaultOfPath(path), fault) << path;
  }
}

// ProcessFiles names a folder exactly in the ANSI code page, else by its 8.3 form, never by a
// best-fit stand-in.
TEST_F(Paths, OfAFolderInTheAnsiCodePageAreExactOrShortOrNone) {
  fake::Configure().shortPaths = {{"D:\\\xe6\x9d\x8e", "D:\\5C0E~1"}};
  const AnsiFolder exact = AnsiFormOfFolder("D:\\Caf\xc3\xa9\\");
  EXPECT_EQ(exact.form, AnsiForm::Exact);
  EXPECT_EQ(exact.text, "D:\\Caf\xe9\\");
  const AnsiFolder shortForm = AnsiFormOfFolder("D:\\\xe6\x9d\x8e\\");
  EXPECT_EQ(shortForm.form, AnsiForm::Short);
  EXPECT_EQ(shortForm.text, "D:\\5C0E~1\\");
  EXPECT_EQ(AnsiFormOfFolder("D:\\\xef\xbc\x8e\xef\xbc\x8e\\").form, AnsiForm::None);
}

} // namespace
