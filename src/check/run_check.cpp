#include "check/run_check.h"

#include "check/inspection.h"
#include "check/report.h"
#include "common/platform.h"
#include "common/text.h"
#include "entry/arguments.h"
#include "entry/native_image_run.h"

namespace tovrik::check {

const char kHelpText[] =
    R"(tovrik-check [--list FILE] [--json] [--run] ROOT...
tovrik-check [--uninstall] [--platform 32|64|all] [--framework VERSION] [--priority 1|2|3]
             [--log FILE] [--strict] [--list FILE] [--run] ROOT...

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

With --uninstall, --platform, --framework, --priority, --log or --strict it shows, and with --run
does, what InstallNativeImagesW (UninstallNativeImagesW with --uninstall) in TOVRIK.DLL does with the
same arguments: each entry planned as above, found paths joined with a backslash, each handed to
<windows>\Microsoft.NET\<Framework|Framework64|FrameworkArm64>\<version>\ngen.exe of each chosen
platform, started directly and hidden, one at a time, each waited for; one report line per fact.
Explicit paths are handed on as written: without cmd, nothing expands a %VARIABLE% in them.

  --uninstall         ngen uninstall "<path>" /silent in place of ngen install
  --platform 32|64|all  whose ngen: the 32-bit framework, the 64-bit ones (Framework64, and on ARM64
                      FrameworkArm64 where it exists), or all the machine has (the default)
  --framework VERSION the framework directory's name (default v4.0.30319; v2.0.50727 for
                      assemblies of .NET 2.0 to 3.5)
  --priority 1|2|3    install only: /queue:N in place of /queue
  --log FILE          also append the report to FILE, in UTF-8
  --strict            for the installer entries' Windows Installer form: fail the install unless
                      every entry was done; accepted here and without effect

Roots are taken from the command line as typed: double quotes group, and a backslash is always
itself, so "C:\Demo\" is C:\Demo\ (a backslash doubled before a closing quote, as programs quote
by the C runtime's rules, counts once). With no root no name can be found, as with an empty list.

Exit code: 0 when every entry would be queued as meant; 1 when some would not (a name found
nowhere, an entry left out, an explicit path that does not exist; with the ngen options also a
platform asked for whose ngen is missing, and with --run an ngen that did not start or ended with
another exit code than 0); 2 on bad usage or an unreadable list file, with a one-line message, and
then nothing is started.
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

// The report's lines are UTF-8; the console shows the ANSI code page, which holds every path.
void PrintLine(const std::string &utf8, const Output &out) {
  const std::optional<std::string> ansi =
      platform::ConvertCodePage(utf8, platform::kCodePageUtf8, platform::AnsiCodePage());
  out(ansi.value_or(utf8) + "\n");
}

int RunNativeImageCheck(Options options, const Output &out, const Output &err) {
  if (options.json) {
    err("tovrik-check: --json is for the script's report; the ngen options' report is text "
        "(see --help)\n");
    return kNothingStarted;
  }
  if (options.logFile) {
    // The log's path is taken in UTF-8, as the installer entries take it.
    options.logFile = platform::ConvertCodePage(*options.logFile, platform::AnsiCodePage(),
                                                platform::kCodePageUtf8)
                          .value_or(*options.logFile);
  }
  const AnsiPathOf asTyped = [](const std::string &path) { return std::optional(path); };
  return RunNativeImageOptions(options.uninstall ? NgenAction::Uninstall : NgenAction::Install,
                               options, DefaultListFile(), asTyped, options.run,
                               [&out](const std::string &line) { PrintLine(line, out); });
}

} // namespace

int RunCheck(std::string_view commandLine, const Output &out, const Output &err) {
  bool unclosed = false;
  StringList words = SplitCommandLine(commandLine, platform::IsAnsiLeadByte, &unclosed);
  if (!words.empty()) {
    words.erase(words.begin()); // the program's own name
  }
  const ParsedOptions parsed = ParseOptions(words);
  const std::string error = unclosed ? kUnclosedQuote : parsed.error;
  if (!error.empty()) {
    err("tovrik-check: " + error + " (see --help)\n");
    return 2;
  }
  const Options &options = parsed.options;
  if (options.help) {
    out(kHelpText);
    return 0;
  }
  if (AsksForNativeImages(options)) {
    return RunNativeImageCheck(options, out, err);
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
    CarryOutRun(DirectoryOf(listFile), inspection->plan);
  }
  return report.exitCode;
}

} // namespace tovrik::check
