#include "check/report.h"

#include "check/check_words.h"
#include "common/text.h"

#include <algorithm>
#include <cstdio>

namespace tovrik::check {

namespace {

void AppendEscaped(std::string &out, std::string_view utf8) {
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20) {
      char escape[7];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
}

void AppendUndecodable(std::string &out, unsigned char byte) {
  char escape[7];
  std::snprintf(escape, sizeof escape, "\\udc%02x", byte);
  out += escape;
}

// Bytes of one character at a position: by the UTF-8 lead byte, or by the lead-byte table.
std::size_t CharacterSize(std::string_view text, std::size_t at, unsigned codePage) {
  const auto byte = static_cast<unsigned char>(text[at]);
  std::size_t size = 1;
  if (byte >= 0x80 && codePage == platform::kCodePageUtf8) {
    size = std::max<std::size_t>(Utf8SequenceLength(byte), 1);
  } else if (byte >= 0x80 && platform::IsAnsiLeadByte(byte)) {
    // The OEM code page is double-byte only where it is the ANSI one (932, 936, 949, 950).
    size = 2;
  }
  return std::min(size, text.size() - at);
}

std::string Quoted(std::string_view text, unsigned codePage) {
  return "\"" + JsonText(text, codePage) + "\"";
}

std::string QuotedOrNull(const std::optional<std::string> &text, unsigned codePage) {
  return text ? Quoted(*text, codePage) : "null";
}

std::string Array(const StringList &texts, unsigned codePage) {
  std::string array = "[";
  for (const std::string &text : texts) {
    array += (array.size() > 1 ? ", " : "") + Quoted(text, codePage);
  }
  return array + "]";
}

std::string Warnings(const std::vector<Warning> &warnings, unsigned ansi) {
  std::string array = "[";
  for (const Warning &warning : warnings) {
    array += (array.size() > 1 ? ", " : "") + std::string("{\"code\": ") +
             Quoted(warning.code, ansi) + ", \"message\": " + Quoted(warning.message, ansi) + "}";
  }
  return array + "]";
}

const char *OutcomeName(Outcome outcome) {
  switch (outcome) {
  case Outcome::Comment:
    return "comment";
  case Outcome::Queued:
    return "queued";
  case Outcome::NotFound:
    return "not found";
  case Outcome::LeftOut:
    break;
  }
  return "left out";
}

std::string EntryJson(const Inspection &inspection, const EntryFacts &facts,
                      const EntryAssessment &assessment) {
  const unsigned ansi = inspection.ansiCodePage;
  const tovrik::Entry &entry = facts.entry;
  const EntryDetails *details = entry.details.get();
  const std::string *path = HandedOnPath(entry);
  // Texts without an ANSI form stay as the file has them, in UTF-8.
  const auto listText = [ansi](const std::optional<std::string> &converted,
                               const std::string &stored) {
    return converted ? Quoted(*converted, ansi) : Quoted(stored, platform::kCodePageUtf8);
  };
  const std::optional<std::string> none;
  const LineNote *line = details != nullptr && details->line ? &*details->line : nullptr;
  const StringList noCopies;
  const bool notFound = assessment.outcome == Outcome::NotFound;
  return std::string("{\"line\": ") + std::to_string(entry.line) +
         ", \"keyword\": " + listText(AnsiKeyword(inspection, entry), entry.keyword) +
         ", \"separator\": " + (entry.separator < 0 ? "null" : std::to_string(entry.separator)) +
         ", \"value\": " + listText(AnsiValue(inspection, entry), entry.value) + ", \"kind\": \"" +
         words::KindCode(entry.kind) + "\", \"outcome\": \"" + OutcomeName(assessment.outcome) +
         "\", \"path\": " +
         QuotedOrNull(path != nullptr ? std::optional<std::string>(*path) : std::nullopt, ansi) +
         ", \"scriptLine\": " + QuotedOrNull(line ? line->line : none, inspection.oemCodePage) +
         ", \"writtenAs\": " + QuotedOrNull(line ? line->shortPath : none, ansi) +
         ", \"otherCopies\": " + Array(details != nullptr ? details->otherCopies : noCopies, ansi) +
         ", \"directoriesSearched\": " +
         (notFound ? std::to_string(inspection.directoriesWalked) : "null") +
         ", \"expandsTo\": " + QuotedOrNull(facts.expanded, ansi) +
         ", \"unsetVariables\": " + Array(facts.unsetVariables, ansi) + ", \"image\": " +
         (facts.image
              ? Quoted(words::DescribeImage(
                           *facts.image, [](std::string_view text) { return std::string(text); }),
                       platform::kCodePageUtf8)
              : "null") +
         ", \"reason\": " + (assessment.reason.empty() ? "null" : Quoted(assessment.reason, ansi)) +
         ", \"warnings\": " + Warnings(assessment.warnings, ansi) + "}";
}

} // namespace

std::string JsonText(std::string_view text, unsigned codePage) {
  std::string out;
  if (IsAscii(text)) {
    AppendEscaped(out, text);
    return out;
  }
  if (auto utf8 = platform::ConvertCodePage(text, codePage, platform::kCodePageUtf8)) {
    AppendEscaped(out, *utf8);
    return out;
  }
  // Character by character, so that only the bytes that do not convert become escapes.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t size = CharacterSize(text, at, codePage);
    const std::string_view character = text.substr(at, size);
    if (IsAscii(character)) {
      AppendEscaped(out, character);
    } else if (auto utf8 =
                   platform::ConvertCodePage(character, codePage, platform::kCodePageUtf8)) {
      AppendEscaped(out, *utf8);
    } else {
      AppendUndecodable(out, static_cast<unsigned char>(text[at]));
      at += 1; // what follows a lead byte that fails may start a character of its own
      continue;
    }
    at += size;
  }
  return out;
}

namespace {

// How the list file is written, by its byte-order mark: a fixed code for pipelines.
const char *EncodingName(ListEncoding encoding) {
  switch (encoding) {
  case ListEncoding::Utf8:
    return "utf-8";
  case ListEncoding::Utf16LittleEndian:
    return "utf-16le";
  case ListEncoding::Utf16BigEndian:
    return "utf-16be";
  case ListEncoding::Ansi:
    break;
  }
  return "ansi";
}

} // namespace

std::string FormatJsonReport(const Inspection &inspection, const Report &report) {
  const unsigned ansi = inspection.ansiCodePage;
  std::string json = "{\n";
  json += "  \"listFile\": " + Quoted(inspection.listFile, ansi) + ",\n";
  json += std::string("  \"encoding\": \"") + EncodingName(inspection.listEncoding) + "\",\n";
  json += std::string("  \"libraryFolder\": ") +
          (inspection.libraryFolder == AnsiForm::Short ? "\"short\"" : "\"exact\"") + ",\n";
  json += "  \"roots\": " + Array(inspection.roots, ansi) + ",\n";
  json += "  \"entries\": [";
  for (std::size_t i = 0; i < inspection.entries.size(); ++i) {
    json += (i == 0 ? "\n    " : ",\n    ") +
            EntryJson(inspection, inspection.entries[i], report.entries[i]);
  }
  json += inspection.entries.empty() ? "],\n" : "\n  ],\n";
  json += "  \"warnings\": " + Warnings(report.warnings, ansi) + ",\n";
  json += "  \"script\": {\"path\": " + Quoted(inspection.scriptPath, ansi) +
          ", \"codePage\": " + std::to_string(inspection.oemCodePage) +
          ", \"text\": " + Quoted(inspection.plan.script, inspection.oemCodePage) +
          ", \"interpreter\": " +
          (inspection.interpreter.empty() ? "null" : Quoted(inspection.interpreter, ansi)) +
          ", \"commandLine\": " + Quoted(inspection.commandLine, ansi) + "},\n";
  json += "  \"summary\": {\"queued\": " + std::to_string(report.queued) +
          ", \"notFound\": " + std::to_string(report.notFound) +
          ", \"leftOut\": " + std::to_string(report.leftOut) +
          ", \"directoriesWalked\": " + std::to_string(inspection.directoriesWalked) +
          ", \"linkCyclesCut\": " + std::to_string(inspection.walkCounts.linksCut) +
          ", \"warnings\": " + std::to_string(report.warningCount) + "},\n";
  json += "  \"context\": {\"ansiCodePage\": " + std::to_string(ansi) +
          ", \"oemCodePage\": " + std::to_string(inspection.oemCodePage) +
          ", \"currentDirectory\": " + Quoted(inspection.currentDirectory, ansi) +
          ", \"ngen\": " + QuotedOrNull(inspection.ngen, ansi) + "},\n";
  json += "  \"exitCode\": " + std::to_string(report.exitCode) + "\n}\n";
  return json;
}

} // namespace tovrik::check
