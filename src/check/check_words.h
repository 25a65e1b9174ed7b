#pragma once

#include "run/report_words.h"

#include <cstddef>
#include <string>
#include <string_view>

// tovrik-check's own words: its report on the script that ProcessFiles would write, and its
// warnings, each sentence once. The words both reports say alike are run/report_words'; the texts
// handed in are already shown in the ANSI code page.

namespace tovrik::words {

// The kind of an entry, in a sentence ("explicit path") and as a fixed code for pipelines
// ("explicit").
const char *KindText(EntryKind kind);
const char *KindCode(EntryKind kind);
// Why an entry's value has no form in the check's ANSI run: a value of a UTF-8 list without one.
std::string NoAnsiForm(unsigned ansiCodePage);
// Why the script has no line for an entry.
std::string LeftOutOfScript(const LeftOut &leftOut, unsigned oemCodePage);
// What a file is, as the installer exports' headers read it: an assembly's kind and framework,
// or why it is none that ngen serves.
std::string DescribeImage(const ImageFile &image, const ShowText &shown);
// An explicit entry that is no full path, which ProcessFiles still hands on.
std::string ExplicitPathNotFull(PathFault fault);
// ---- The report on the script ---------------------------------------------------------------

std::string CheckListFile(std::string_view listFile);
std::string CheckRoots(const StringList &roots);
std::string CheckEntry(std::size_t line, std::string_view keyword, std::string_view value,
                       EntryKind kind);
std::string CheckQueued(std::string_view path);
std::string CheckQueuedAsWritten();
std::string CheckExpansionUnchecked();
std::string CheckExpandsTo(std::string_view expanded);
std::string CheckShortPath(std::string_view shortPath);
std::string CheckImage(std::string_view image);
std::string CheckWarning(std::string_view message);
std::string CheckScript(std::string_view scriptPath, unsigned oemCodePage);
std::string CheckNoLine();
std::string CheckCommandLine(std::string_view commandLine);
std::string CheckNoInterpreter();
std::string CheckInterpreter(std::string_view interpreter);
std::string CheckSummary(std::size_t queued, std::size_t notFound, std::size_t leftOut,
                         std::size_t directoriesWalked, std::size_t linksCut, std::size_t warnings);
std::string CheckCodePages(unsigned ansiCodePage, unsigned oemCodePage);
std::string CheckCurrentDirectory(std::string_view directory); // "" when unknown
std::string CheckNgen(std::string_view ngen);                  // "" when none is found
std::string CheckResult(bool asMeant);
std::string CheckCannotReadList(std::string_view listFile);
std::string CheckBadUsage(std::string_view why);
std::string CheckNoAnsiPath(std::string_view path, unsigned ansiCodePage);
// The folder of the list, where a library beside it would read it: named by its 8.3 name, or
// with no name in the ANSI code page at all, where ProcessFiles does nothing.
std::string CheckLibraryFolderShort(unsigned ansiCodePage);
std::string CheckLibraryFolderUnnamed(std::string_view folder, unsigned ansiCodePage);
// The warnings, each by its fixed code.
std::string MisspeltKeyword(std::string_view keyword);
std::string EmptyValue();
std::string NextLineValue(std::size_t nextLine);
std::string Spaces(bool leading, bool trailing);
std::string UnsetVariable(std::string_view name);
std::string MissingPath(std::string_view expanded, bool missing, bool directory);
std::string OtherCopies(const StringList &copies);
std::string SamePathAs(std::size_t line);
std::string SameAs(std::size_t line);
std::string NoNgen();
std::string WholeDrive(std::string_view root);
// A listed item the walk could not name: its directory and its name as shown, what it is, and why
// (no form in the code page, or no name at all).
std::string Unnamed(std::string_view directory, std::string_view name, bool isDirectory,
                    bool noName, unsigned ansiCodePage);

} // namespace tovrik::words
