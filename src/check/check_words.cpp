#include "check/check_words.h"

#include "common/text.h"

namespace tovrik::words {

const char *KindText(EntryKind kind) {
  return kind == EntryKind::Explicit ? "explicit path" : KindCode(kind);
}

const char *KindCode(EntryKind kind) {
  switch (kind) {
  case EntryKind::Comment:
    return "comment";
  case EntryKind::Assembly:
    return "assembly";
  case EntryKind::Explicit:
    break;
  }
  return "explicit";
}

std::string NoAnsiForm(unsigned ansiCodePage) {
  return "its UTF-8 text " + NoFormInAnsi(ansiCodePage);
}

std::string LeftOutOfScript(const LeftOut &leftOut, unsigned oemCodePage) {
  switch (leftOut.reason) {
  case LeftOut::Reason::Unquotable:
    return Unquotable(leftOut.byte, Carrier::BatchLine);
  case LeftOut::Reason::NoConsoleForm:
    return "it has no form in the console code page " + std::to_string(oemCodePage) +
           ", and no short path that has one";
  case LeftOut::Reason::TooLong:
    break;
  }
  return "its line would pass the " + std::to_string(kMaxBatchLine) +
         " characters that cmd reads of a batch line";
}

std::string DescribeImage(const ImageFile &image, const ShowText &shown) {
  const ImageKind kind = image.openError ? ImageKind::NotAssembly : KindOfImage(image.headers);
  if (kind == ImageKind::NotAssembly || kind == ImageKind::OtherMachine) {
    return NotAnAssembly(image);
  }
  const std::string unserved = UnservedReason(image, shown);
  return unserved.empty() ? AssemblyText(kind, image, shown) : unserved;
}

std::string ExplicitPathNotFull(PathFault fault) {
  if (!IsRelativeFault(fault)) {
    return "the path " + PathFaultText(fault);
  }
  return "the path " + PathFaultText(fault) +
         ": ngen takes it against the installer's current directory, which the installer does "
         "not choose";
}

std::string CheckLibraryFolderShort(unsigned ansiCodePage) {
  return "library folder: named by its 8.3 name, its own having no form in code page " +
         std::to_string(ansiCodePage);
}

std::string CheckLibraryFolderUnnamed(std::string_view folder, unsigned ansiCodePage) {
  return "the list's folder " + std::string(folder) + " has no name in code page " +
         std::to_string(ansiCodePage) +
         " and no 8.3 name: a library there would read, write and run nothing";
}

std::string CheckListFile(std::string_view listFile) {
  return "list file: " + std::string(listFile);
}

std::string CheckRoots(const StringList &roots) {
  return "roots:" + QuotedList(roots);
}

std::string CheckEntry(std::size_t line, std::string_view keyword, std::string_view value,
                       EntryKind kind) {
  return EntryAsListed(line, keyword, value) + " (" + KindText(kind) + ")";
}

std::string CheckQueued(std::string_view path) {
  return "queued: " + std::string(path);
}

std::string CheckQueuedAsWritten() {
  return "queued as written";
}

std::string CheckExpansionUnchecked() {
  return "; what cmd makes of its % forms is not checked";
}

std::string CheckExpandsTo(std::string_view expanded) {
  return "; cmd makes it " + std::string(expanded);
}

std::string CheckShortPath(std::string_view shortPath) {
  return "the script holds its short path " + std::string(shortPath);
}

std::string CheckImage(std::string_view image) {
  return "image: " + std::string(image);
}

std::string CheckWarning(std::string_view message) {
  return "warning: " + std::string(message);
}

std::string CheckScript(std::string_view scriptPath, unsigned oemCodePage) {
  return "script " + std::string(scriptPath) + ", as the DLL would write it (code page " +
         std::to_string(oemCodePage) + "):";
}

std::string CheckNoLine() {
  return "(no line)";
}

std::string CheckCommandLine(std::string_view commandLine) {
  return "command line: " + std::string(commandLine);
}

std::string CheckNoInterpreter() {
  return "not started: the system directory cannot be had";
}

std::string CheckInterpreter(std::string_view interpreter) {
  return "started hidden by " + std::string(interpreter) + ", and waited for without a time limit";
}

std::string CheckSummary(std::size_t queued, std::size_t notFound, std::size_t leftOut,
                         std::size_t directoriesWalked, std::size_t linksCut,
                         std::size_t warnings) {
  return "summary: " + std::to_string(queued) + " queued, " + std::to_string(notFound) +
         " not found, " + std::to_string(leftOut) + " left out, " +
         Count(directoriesWalked, "directory", "directories") + " walked, " +
         Count(linksCut, "link cycle cut", "link cycles cut") + ", " +
         Count(warnings, "warning", "warnings");
}

std::string CheckCodePages(unsigned ansiCodePage, unsigned oemCodePage) {
  return "context: ANSI code page " + std::to_string(ansiCodePage) + ", OEM code page " +
         std::to_string(oemCodePage);
}

std::string CheckCurrentDirectory(std::string_view directory) {
  return "current directory " +
         (directory.empty() ? std::string("unknown") : std::string(directory));
}

std::string CheckNgen(std::string_view ngen) {
  return "ngen " + (ngen.empty() ? std::string("not found") : std::string(ngen));
}

std::string CheckResult(bool asMeant) {
  return asMeant ? "result: 0, every entry would be queued as meant"
                 : "result: 1, some entries would not be queued as meant";
}

std::string CheckCannotReadList(std::string_view listFile) {
  return "tovrik-check: " + CannotReadList(listFile);
}

std::string CheckNoAnsiPath(std::string_view path, unsigned ansiCodePage) {
  return std::string(path) + " " + NoFormInAnsi(ansiCodePage) + ", which is all ProcessFiles takes";
}

std::string CheckBadUsage(std::string_view why) {
  return "tovrik-check: " + std::string(why) + " (see --help)";
}

std::string MisspeltKeyword(std::string_view keyword) {
  return "the keyword \"" + std::string(keyword) +
         "\" is close to Assembly but is not it: the line is an explicit path, not a name to "
         "search for";
}

std::string EmptyValue() {
  return "the keyword stands alone on its line (CR LF line end), so its value is empty";
}

std::string NextLineValue(std::size_t nextLine) {
  return "the keyword stands alone on its line (LF line end), so line " + std::to_string(nextLine) +
         " is taken as its value";
}

std::string Spaces(bool leading, bool trailing) {
  return std::string("the value ") +
         (leading && trailing ? "starts and ends"
          : leading           ? "starts"
                              : "ends") +
         " with white space, which is part of it";
}

std::string UnsetVariable(std::string_view name) {
  return "%" + std::string(name) + "% is not set here, and cmd drops it";
}

std::string MissingPath(std::string_view expanded, bool missing, bool directory) {
  return std::string(expanded) + (missing     ? " does not exist"
                                  : directory ? " is a directory, not a file"
                                              : " is not a file");
}

std::string OtherCopies(const StringList &copies) {
  std::string list;
  for (const std::string &copy : copies) {
    list += (list.empty() ? "" : ", ") + copy;
  }
  return "also found as " + list + ", which the first one found beats";
}

std::string SamePathAs(std::size_t line) {
  return "queues the same path as line " + std::to_string(line);
}

std::string SameAs(std::size_t line) {
  return "the same as line " + std::to_string(line);
}

std::string Unnamed(std::string_view directory, std::string_view name, bool isDirectory,
                    bool noName, unsigned ansiCodePage) {
  const std::string item = std::string(directory) + "\\" + std::string(name);
  const std::string why =
      noName ? " is listed under a text that is no name (a separator, a wildcard or only dots)"
             : " " + NoFormInAnsi(ansiCodePage) + ", nor an 8.3 name that has one";
  return item + why + (isDirectory ? ": the DLL does not search it" : ": the DLL cannot name it");
}

std::string WholeDrive(std::string_view root) {
  return "the root \"" + std::string(root) +
         "\" is the current drive's root directory: the DLL walks the whole drive";
}

std::string NoNgen() {
  return "no ngen (.com, .exe, .bat or .cmd) in the current directory or any PATH directory, so "
         "the script would queue nothing: the installer must set PATH or its current directory to "
         "the .NET Framework's directory (such as C:\\Windows\\Microsoft.NET\\Framework\\"
         "v4.0.30319)";
}

} // namespace tovrik::words
