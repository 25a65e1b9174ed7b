#include "check/run_check.h"

#include "check/command_line.h"
#include "check/inspection.h"
#include "check/report.h"
#include "common/platform.h"
#include "common/text.h"
#include "script/install_script.h"
#include "tovrik_version.h"

namespace tovrik::check {

const char kHelpText[] =
    R"(tovrik-check [--list FILE] [--json] [--run] ROOT...

Shows what a call of ProcessFiles in TOVRIK.DLL would queue for these roots, and why, without
writing or running anything. It reads the list file with the DLL's own reader (by default
assemblies.txt in the current directory, where the DLL reads the one beside itself), walks the
roots and resolves the names as the call does, and prints:

  - each entry of the list in file order: its line, keyword, value and kind (comment, assembly,
    explicit path), and its outcome: the path that is queued, "not found" (in how many
    directories), or "left out" and why;
  - warnings: a name found in more than one directory (the first one found wins), a keyword close
    to "Assembly" that is not it, a value that starts or ends with white space, a keyword alone on
    its line (with CR LF its value is empty; with LF the next line is its value), an explicit path
    that does not exist (after cmd's %VARIABLE% expansion, with this program's environment), the
    same entry twice, and no ngen (.com, .exe, .bat, .cmd) in the current directory or on PATH;
  - the script exactly as the DLL would write it beside the list file, and the command line that
    starts it;
  - a summary: queued, not found, left out, directories walked, link cycles cut; and the context
    that decides a real run: the ANSI and OEM code pages, the current directory, and which ngen
    the script's bare "ngen" would start (the installer's current directory and PATH decide that).

Texts of the list and paths print in the ANSI code page, the script's lines in the console (OEM)
code page it is written in.

Options:
  --list FILE  the list file to read instead of assemblies.txt in the current directory
  --json       the same report as one JSON document in UTF-8; a byte that does not convert
               from its code page appears as \udcXX, XX its value (Python: surrogateescape)
  --run        then do what the DLL does: write the script beside the list file, run it hidden
               through the system's cmd.exe, wait for it, and remove it
  --help       this text
  --version    the version of this program and of the DLL it ships with

Roots are taken from the command line as typed: double quotes group, and a backslash is always
itself, so "C:\Demo\" is C:\Demo\ (a backslash doubled before a closing quote, as programs quote
by the C runtime's rules, counts once). With no root no name can be found, as with an empty list.

Exit code: 0 when every entry would be queued as meant; 1 when some would not (a name found
nowhere, an entry left out, an explicit path that does not exist); 2 on bad usage or an
unreadable list file, with a one-line message on stderr.
)";

namespace {

std::string DefaultListFile() {
  const std::string directory = platform::CurrentDirectory();
  if (directory.empty()) {
    return "assemblies.txt";
  }
  const bool separated =
      directory.back() == '/' ||
      FindLastBackslash(directory, platform::IsAnsiLeadByte) == directory.size() - 1;
  return directory + (separated ? "" : "\\") + "assemblies.txt";
}

} // namespace

int RunCheck(std::string_view commandLine, const Output &out, const Output &err) {
  StringList words = SplitCommandLine(commandLine, platform::IsAnsiLeadByte);
  if (!words.empty()) {
    words.erase(words.begin()); // the program's own name
  }
  const ParsedOptions parsed = ParseOptions(words);
  if (!parsed.error.empty()) {
    err("tovrik-check: " + parsed.error + " (see --help)\n");
    return 2;
  }
  const Options &options = parsed.options;
  if (options.help) {
    out(kHelpText);
    return 0;
  }
  if (options.version) {
    out("tovrik-check " TOVRIK_VERSION "\n");
    return 0;
  }
  const std::string listFile = options.listFile.empty() ? DefaultListFile() : options.listFile;
  const std::optional<Inspection> inspection = Inspect(listFile, options.roots);
  if (!inspection) {
    err("tovrik-check: cannot read the list file " + listFile + "\n");
    return 2;
  }
  const Report report = AssessInspection(*inspection);
  out(options.json ? FormatJsonReport(*inspection, report) : FormatTextReport(*inspection, report));
  if (options.run) {
    RunInstallScriptIn(DirectoryOf(listFile), inspection->assemblyNames, inspection->explicitPaths);
  }
  return report.exitCode;
}

} // namespace tovrik::check
