#pragma once

#include "common/text.h"
#include "platform/platform.h"

#include <string>
#include <string_view>

// Every way the code joins or splits a path. In ANSI bytes a 0x5C may be the trail byte of a
// double-byte character, so a backslash is judged by a walk from the first byte.

namespace tovrik {

// The list file's name; the library reads the one in its own directory.
inline constexpr char kListFileName[] = "assemblies.txt";
// The script's name; the library writes it into its own directory.
inline constexpr char kScriptFileName[] = "tovrik.bat";

// The lead bytes of a text in an encoding: the ANSI code page's, and none in UTF-8.
LeadByteTest LeadBytesOf(platform::Encoding encoding);

// A file in a directory whose text is empty or ends in a separator (the library's directory, a
// list file's): the two texts one after the other, nothing normalised.
std::string FileIn(std::string_view directory, std::string_view name);

// The script's place in such a directory.
std::string ScriptPathIn(std::string_view directory);

// A file name joined to a directory with a backslash, unless the directory already ends in a
// separator or is empty: as cmd joins a PATH directory and a program's name.
std::string JoinPath(std::string_view directory, std::string_view name,
                     platform::Encoding encoding);

// Whether a path lies below a directory (both full paths in the encoding), names compared as the
// file system compares them; a path with a "." or ".." in it lies nowhere.
bool IsBelow(std::string_view path, std::string_view directory, platform::Encoding encoding);

// The directory part of a file's path, ending in its separator ("" for a bare name, "C:" for
// "C:name", which lies in drive C's current directory).
std::string DirectoryOf(std::string_view file, platform::Encoding encoding);

// How ProcessFiles names a folder that the file system names in UTF-16 (its own, above all): in
// the ANSI code page exactly; else by its 8.3 form where the volume keeps one; else not at all.
// Never a best-fit stand-in, which names another folder: from "D:\bf\x\．．\" the ANSI
// name call gives "D:\bf\x\..\", which is D:\bf\.
enum class AnsiForm { Exact, Short, None };
struct AnsiFolder {
  AnsiForm form = AnsiForm::None;
  std::string text; // in the ANSI code page, ending in a backslash; empty for None
};
// folder: UTF-8, ending in a backslash.
AnsiFolder AnsiFormOfFolder(const std::string &utf8Folder);

// What is wrong with a path a caller names (a root, --list, --log, --exe-config, --app-base, an
// explicit entry of the installer exports), or None. It must name a file on a disk by a full path:
// a drive's letter, colon and separator (C:\...), or a share (\\server\share\...). Any other
// form is taken against the current drive or directory, which an installer's process does not
// choose; the device namespace (\\.\, \??\) and a share of pipes or mailslots
// (\\server\pipe\) name no file at all, and a pipe's server answers whatever reads it; the
// \\?\ form turns off the rules by which every other path is read (a trailing dot or space
// stays, "." and ".." are names) and is refused rather than rewritten; and a device's name (CON,
// PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, with COM and LPT also followed by a superscript 1, 2
// or 3, CONIN$, CONOUT$), in any component and with or without an extension, opens that device
// ("Naming Files, Paths, and Namespaces"). Either separator counts; the text is UTF-8 or ANSI
// (only ASCII decides).
enum class PathFault {
  None,
  Empty,
  DriveRelative,   // C:x
  CurrentDrive,    // \x
  Relative,        // x
  DeviceNamespace, // \\.\x, \??\x
  LongForm,        // \\?\C:\x, \\?\UNC\server\share
  PipeShare,       // \\server\pipe\x, \\server\mailslot\x
  NoShare,         // \\server, or \\server\ with no share
  DeviceName,      // C:\x\NUL, C:\x\com1.txt
};
PathFault FaultOfPath(std::string_view path);

// Whether the fault is only that the path is taken against a current drive or directory.
bool IsRelativeFault(PathFault fault);

} // namespace tovrik
