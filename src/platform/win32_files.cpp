// The Win32 half: files, listings and this module's name.

#include "common/text.h"
#include "platform/win32.h"

#include <algorithm>
#include <vector>

namespace tovrik::platform {

namespace {

using namespace win32;

// Every open of a file goes through here. SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION: where
// the name is a pipe's, its server may learn who connected but never act as that account, which
// for an installer's custom action is the system's.
HANDLE OpenFile(const std::wstring &name, DWORD access, DWORD share, DWORD disposition,
                DWORD flags) {
  return Calls().CreateFileW(name.c_str(), access, share, nullptr, disposition,
                             flags | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens without asking for any access (backup semantics lets CreateFile open a directory), so that
// no sharing mode of another opener is in the way.
OwnedHandle OpenForQuery(const std::wstring &name) {
  return Own(OpenFile(name, 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
}

OwnedHandle OpenForQuery(const std::string &path, Encoding encoding) {
  const std::optional<std::wstring> name = WidePath(path, encoding);
  return name ? OpenForQuery(*name) : OwnedHandle();
}

// The file's attributes alone: GetFileInformationByHandleEx (Vista and later) costs a few
// microseconds under Wine, where GetFileInformationByHandle, which gathers everything, costs
// about a millisecond.
std::optional<DWORD> AttributesOf(HANDLE file) {
  if (Calls().GetFileInformationByHandleEx != nullptr) {
    FILE_BASIC_INFO basic;
    if (Calls().GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
      return basic.FileAttributes;
    }
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) {
    return std::nullopt;
  }
  return info.dwFileAttributes;
}

// A path as the final-path query gives it, in its plain form: "\\?\C:\x" is "C:\x" and
// "\\?\UNC\server\share\x" is "\\server\share\x".
std::wstring PlainPath(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    return L"\\" + path.substr(7);
  }
  if (path.rfind(L"\\\\?\\", 0) == 0) {
    return path.substr(4);
  }
  return path;
}

// Where an open file or directory lies on disk (GetFinalPathNameByHandleW, Vista and later): every
// link and mount point on the way resolved, short names expanded, in its plain form. Nullopt with
// the system's error where it cannot say.
std::optional<std::wstring> FinalPathOfHandle(HANDLE file, std::uint32_t &error) {
  const auto query = Calls().GetFinalPathNameByHandleW;
  if (query == nullptr) {
    error = ERROR_CALL_NOT_IMPLEMENTED;
    return std::nullopt;
  }
  std::wstring path(MAX_PATH, L'\0');
  for (int tries = 0; tries < 4; ++tries) {
    const DWORD length = query(file, path.data(), static_cast<DWORD>(path.size()),
                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      error = GetLastError();
      return std::nullopt;
    }
    if (length < path.size()) {
      path.resize(length);
      return PlainPath(path);
    }
    path.assign(length + 1, L'\0'); // the size asked for, its NUL included
  }
  error = ERROR_INSUFFICIENT_BUFFER;
  return std::nullopt;
}

// The full path a name asks for, as the final-path query would name it if no link were on the
// way: "." and ".." taken out (GetFullPathNameW) and each short name expanded (GetLongPathNameW,
// which lists each folder and follows no link). Where a short name cannot be expanded, the full
// path as it stands.
std::wstring AskedPath(const std::wstring &name) {
  std::wstring full(MAX_PATH, L'\0');
  DWORD length =
      GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) {
    return name;
  }
  full.resize(length);
  std::wstring longPath(MAX_PATH, L'\0');
  length = GetLongPathNameW(full.c_str(), longPath.data(), static_cast<DWORD>(longPath.size()));
  if (length == 0 || length >= longPath.size()) {
    return full;
  }
  longPath.resize(length);
  return longPath;
}

// Whether a reparse point opened itself stands for another name (a junction, a mount point, a
// symbolic link: "IsReparseTagNameSurrogate"), not only for data kept elsewhere (a cloud file's
// folder, a deduplicated file). One whose tag cannot be read is taken for a link.
bool IsLink(HANDLE reparsePoint) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  return Calls().GetFileInformationByHandleEx == nullptr ||
         !Calls().GetFileInformationByHandleEx(reparsePoint, FileAttributeTagInfo, &tag,
                                               sizeof tag) ||
         IsReparseTagNameSurrogate(tag.ReparseTag);
}

// The length of a full path's root: "X:\" or "\\server\share\"; 0 where it has neither.
std::size_t RootLength(const std::wstring &path) {
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') {
    return 3;
  }
  if (path.rfind(L"\\\\", 0) == 0) {
    const std::size_t share = path.find(L'\\', 2);
    const std::size_t end = share == std::wstring::npos ? share : path.find(L'\\', share + 1);
    return end == std::wstring::npos ? 0 : end + 1;
  }
  return 0;
}

// Removes the file an open handle names, where that handle was opened with DELETE access; false
// where the system would not.
bool DeleteByHandle(HANDLE file) {
  if (Calls().SetFileInformationByHandle == nullptr) {
    return false;
  }
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  return Calls().SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                            sizeof disposition) != FALSE;
}

} // namespace

namespace {

// A module's file name, asked for until it fits with room to spare: a cut name is not told by the
// result alone.
std::optional<std::string> FileNameOf(HMODULE module) {
  for (DWORD size = MAX_PATH; size <= 32768 * 2; size *= 2) {
    std::wstring name(size, L'\0');
    const DWORD length = GetModuleFileNameW(module, name.data(), size);
    if (length == 0) {
      return std::nullopt;
    }
    if (length < size - 1) {
      return Utf8FromWide(name.data(), length);
    }
  }
  return std::nullopt;
}

} // namespace

std::optional<std::string> ModuleFileNameUtf8(const char *moduleName) {
  const std::optional<std::wstring> wideName = WideFrom(moduleName, CP_ACP);
  if (!wideName) {
    return std::nullopt;
  }
  return FileNameOf(GetModuleHandleW(wideName->c_str())); // null: the executable's
}

std::optional<std::string> OwnModuleFileNameUtf8() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&OwnModuleFileNameUtf8), &module)) {
    return std::nullopt;
  }
  return FileNameOf(module);
}

bool ReadFileBytes(const std::string &path, Encoding encoding, std::string &bytes,
                   std::uint32_t *error) {
  const std::optional<std::wstring> name = WidePath(path, encoding, error);
  if (!name) {
    return false;
  }
  // The C runtime's fopen shares reading and writing, and so does this.
  const OwnedHandle file = Own(OpenFile(*name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  if (!file) {
    if (error != nullptr) {
      *error = GetLastError();
    }
    return false;
  }
  // A list too large for memory ends the run with bad_alloc; the file is closed on the way. The
  // bytes are read in place, sized to the file and one byte more, so that a list costs its size
  // once; only one that grows meanwhile takes more.
  bytes.clear();
  LARGE_INTEGER size;
  constexpr LONGLONG kFirstRead = 64 * 1024 * 1024; // a larger file grows as it is read
  const std::size_t expected = GetFileSizeEx(RawOf(file), &size) && size.QuadPart >= 0
                                   ? static_cast<std::size_t>(std::min(size.QuadPart, kFirstRead))
                                   : 0;
  bytes.resize(expected + 1);
  std::size_t total = 0;
  for (;;) {
    if (total == bytes.size()) {
      bytes.resize(total * 2);
    }
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - total, 1u << 30));
    DWORD got = 0;
    if (!Calls().ReadFile(RawOf(file), bytes.data() + total, want, &got, nullptr) || got == 0) {
      break;
    }
    total += got;
  }
  bytes.resize(total);
  return true;
}

NamedFileBytes ReadNamedFile(const std::string &utf8Path, std::size_t limit) {
  NamedFileBytes read;
  const std::optional<std::wstring> name = WidePath(utf8Path, Encoding::Utf8, &read.error);
  if (!name) {
    return read;
  }
  const OwnedHandle file = Own(OpenFile(*name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  if (!file) {
    read.error = GetLastError();
    return read;
  }
  // A pipe, a device or NUL: its read could wait for ever, or never end.
  if (GetFileType(RawOf(file)) != FILE_TYPE_DISK) {
    read.refusal = NamedFileRefusal::NotOnDisk;
    return read;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(RawOf(file), &size)) {
    read.refusal = NamedFileRefusal::ReadFailed;
    read.error = GetLastError();
    return read;
  }
  if (static_cast<std::uint64_t>(size.QuadPart) > limit) {
    read.refusal = NamedFileRefusal::TooLarge;
    return read;
  }
  // Sized to the file, one byte more to tell that it grew meanwhile; only a file that grows takes
  // more, up to one byte past the limit.
  read.bytes.resize(static_cast<std::size_t>(size.QuadPart) + 1);
  std::size_t total = 0;
  for (;;) {
    if (total == read.bytes.size()) {
      if (total > limit) {
        break;
      }
      read.bytes.resize(std::min(limit + 1, total * 2));
    }
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(read.bytes.size() - total);
    if (!Calls().ReadFile(RawOf(file), read.bytes.data() + total, want, &got, nullptr)) {
      read.refusal = NamedFileRefusal::ReadFailed;
      read.error = GetLastError();
      read.bytes.clear();
      return read;
    }
    if (got == 0) {
      break;
    }
    total += got;
  }
  if (total > limit) {
    read.refusal = NamedFileRefusal::TooLarge;
    read.bytes.clear();
    return read;
  }
  read.bytes.resize(total);
  std::uint32_t error = 0;
  if (const std::optional<std::wstring> final = FinalPathOfHandle(RawOf(file), error)) {
    read.finalPath = ShownFromWide(*final);
  } else {
    read.finalPathError = error;
  }
  read.refusal = NamedFileRefusal::None;
  return read;
}

namespace {

// How much of a full path names its volume, the separator after it included: 3 for "C:\x", up to
// the share's separator for "\\server\share\x"; 0 for any other form.
std::size_t VolumeLength(const std::wstring &name) {
  const auto separator = [&](std::size_t at) {
    return at < name.size() && (name[at] == L'\\' || name[at] == L'/');
  };
  if (name.size() >= 3 && name[1] == L':' && separator(2)) {
    return 3;
  }
  if (!separator(0) || !separator(1) || separator(2)) {
    return 0;
  }
  std::size_t at = 2;
  for (int names = 0; names < 2; ++names) {
    while (at < name.size() && !separator(at)) {
      ++at;
    }
    if (at == name.size()) {
      return 0;
    }
    ++at;
  }
  return at;
}

// A folder named with separators after it, opened by its name alone: Windows names a directory
// by its path, the backslash dividing one name from the next ("Naming Files, Paths, and
// Namespaces"), and GetFinalPathNameByHandleW takes "a handle to a file or directory" however it
// was named. (Wine run by proot fails that query with error 6 on a folder below a bind at another
// path, opened by a name that ends in a separator.) A volume's root keeps its separator, part of
// the volume's name: "C:" alone names the drive's current folder. True where separators were
// taken off.
bool DropTrailingSeparators(std::wstring &name) {
  const std::size_t volume = VolumeLength(name);
  const std::size_t size = name.size();
  while (volume != 0 && name.size() > volume && (name.back() == L'\\' || name.back() == L'/')) {
    name.pop_back();
  }
  return name.size() != size;
}

} // namespace

std::optional<std::string> FinalPathOf(const std::string &utf8Path, std::uint32_t &error) {
  error = 0;
  std::optional<std::wstring> name = WidePath(utf8Path, Encoding::Utf8, &error);
  if (!name) {
    return std::nullopt;
  }
  const bool namedAsFolder = DropTrailingSeparators(*name);
  const OwnedHandle file = OpenForQuery(*name);
  if (!file) {
    error = GetLastError();
    return std::nullopt;
  }
  if (GetFileType(RawOf(file)) != FILE_TYPE_DISK) {
    error = ERROR_BAD_FILE_TYPE;
    return std::nullopt;
  }
  // A separator after a name says it is a folder's, and Windows opens no file by such a name.
  if (namedAsFolder) {
    const std::optional<DWORD> attributes = AttributesOf(RawOf(file));
    if (!attributes || (*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      error = ERROR_DIRECTORY;
      return std::nullopt;
    }
  }
  const std::optional<std::wstring> final = FinalPathOfHandle(RawOf(file), error);
  if (!final) {
    return std::nullopt;
  }
  return ShownFromWide(*final);
}

FileKind QueryFileKind(const std::string &path, Encoding encoding) {
  std::uint32_t error = 0;
  const std::optional<std::wstring> name = WidePath(path, encoding, &error);
  if (!name) {
    return error == ERROR_FILENAME_EXCED_RANGE ? FileKind::BeyondPathLimit : FileKind::Missing;
  }
  const OwnedHandle file = OpenForQuery(*name);
  if (!file) {
    return FileKind::Missing;
  }
  const std::optional<DWORD> attributes = AttributesOf(RawOf(file));
  if (!attributes) {
    return FileKind::Missing;
  }
  if ((*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return FileKind::Directory;
  }
  // A device (D:\x\NUL opens the null device) is no file.
  return GetFileType(RawOf(file)) == FILE_TYPE_DISK ? FileKind::RegularFile : FileKind::Other;
}

ScriptFile CreateScriptFile(const std::string &path) {
  // Readers may look (a virus scanner holding the file must not stop the run), writers may not.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  return ScriptFile(file == INVALID_HANDLE_VALUE ? nullptr : file);
}

void WriteScriptFile(const ScriptFile &file, std::string_view bytes) {
  WriteAll(static_cast<HANDLE>(file.Raw()), bytes);
}

void RemoveFile(const std::string &path) {
  DeleteFileA(path.c_str());
}

LogFile OpenLogFile(const std::string &path, LogOpening &opening) {
  opening = LogOpening();
  const std::optional<std::wstring> name = WidePath(path, Encoding::Utf8, &opening.error);
  if (!name) {
    return LogFile();
  }
  // Each folder on the way is opened itself (FILE_FLAG_OPEN_REPARSE_POINT), and none may be a
  // reparse point: a junction, a symbolic link or a mount point there would have the log created
  // wherever it leads. The root is opened too: a SUBST drive's root is its folder, which may be a
  // link itself. What the root's own name stands for (a SUBST drive's folder, a mapped drive's
  // share) is the caller's drive, and its final path is where the log's is measured from.
  const std::wstring asked = AskedPath(*name);
  const std::size_t rootLength = RootLength(asked);
  std::optional<std::wstring> rootOnDisk;
  for (std::size_t end = rootLength; rootLength != 0 && end != std::wstring::npos;
       end = asked.find(L'\\', end + 1)) {
    const std::wstring folder = asked.substr(0, end == rootLength ? end : end + 1);
    const OwnedHandle opened =
        Own(OpenFile(folder, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!opened) {
      // A folder of the path that is not there: the log's path is not found, as its open says.
      const DWORD error = GetLastError();
      opening.error = error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error;
      return LogFile();
    }
    const std::optional<DWORD> attributes = AttributesOf(RawOf(opened));
    if (!attributes) {
      opening.error = GetLastError();
      return LogFile();
    }
    if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLink(RawOf(opened))) {
      opening.refusal = LogRefusal::LinkOnPath;
      opening.where =
          ShownFromWide(folder.size() > rootLength ? folder.substr(0, folder.size() - 1) : folder);
      return LogFile();
    }
    if (end == rootLength) {
      rootOnDisk = FinalPathOfHandle(RawOf(opened), opening.error);
      if (!rootOnDisk) {
        opening.refusal = LogRefusal::NoFinalPath;
        return LogFile();
      }
    }
  }
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, so that nothing is created or written
  // through it before it is refused. A file this call creates is created with DELETE access, so
  // that it can be taken back; one that exists is opened without it (another opener may not share
  // deletion). Every opener of a log shares it.
  constexpr DWORD kAccess = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES;
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE file = OpenFile(*name, kAccess | DELETE, kShareAll, CREATE_NEW, kFlags);
  const bool created = file != INVALID_HANDLE_VALUE;
  if (!created && GetLastError() == ERROR_FILE_EXISTS) {
    file = OpenFile(*name, kAccess, kShareAll, OPEN_EXISTING, kFlags);
  }
  if (file == INVALID_HANDLE_VALUE) {
    opening.error = GetLastError();
    return LogFile();
  }
  LogFile log(file);
  const auto refuse = [&](LogRefusal refusal) {
    opening.refusal = refusal;
    opening.leftBehind = created && !DeleteByHandle(file);
    return LogFile();
  };
  if (GetFileType(file) != FILE_TYPE_DISK) {
    return refuse(LogRefusal::NotOnDisk);
  }
  // The file opened must lie where the path leads from its root with no link on the way: a folder
  // swapped for a link since it was looked at, or a link that shows no reparse point (Wine's host
  // symbolic links), leads elsewhere. Below a drive alias the root's final path is the alias's
  // folder or share, not the letter asked ("GetFinalPathNameByHandleW": a final path is the path
  // fully resolved, with the volume's drive letter, or a share's UNC form).
  const std::optional<std::wstring> final = FinalPathOfHandle(file, opening.error);
  if (!final) {
    return refuse(LogRefusal::NoFinalPath);
  }
  std::wstring expected = asked;
  if (rootOnDisk) {
    std::wstring root = *rootOnDisk;
    if (!root.empty() && root.back() == L'\\') {
      root.pop_back();
    }
    expected = root + asked.substr(rootLength - 1);
  }
  if (FoldedFromWide(*final) != FoldedFromWide(expected)) {
    opening.where = ShownFromWide(*final);
    return refuse(LogRefusal::Elsewhere);
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) {
    opening.error = GetLastError();
    return refuse(LogRefusal::CannotOpen);
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return refuse(LogRefusal::ReparsePoint);
  }
  if (information.nNumberOfLinks > 1) {
    return refuse(LogRefusal::HardLinked);
  }
  opening.refusal = LogRefusal::None;
  return log;
}

std::uint32_t AppendToLogFile(const LogFile &file, std::string_view bytes) {
  // Windows writes each write of an append-only handle at the end. Wine writes the later ones
  // where the handle's last write ended, over what other handles appended since: the calls of one
  // process take turns and go to the end themselves.
  struct Turns {
    CRITICAL_SECTION section;
    Turns() { InitializeCriticalSection(&section); }
    ~Turns() { DeleteCriticalSection(&section); }
  };
  static Turns turns;
  EnterCriticalSection(&turns.section);
  const HANDLE handle = static_cast<HANDLE>(file.Raw());
  LARGE_INTEGER none{};
  SetFilePointerEx(handle, none, nullptr, FILE_END);
  SetLastError(ERROR_SUCCESS);
  const bool whole = WriteAll(handle, bytes);
  // A write that takes no byte and says no error is a full disk too.
  const DWORD error = whole ? ERROR_SUCCESS : GetLastError();
  LeaveCriticalSection(&turns.section);
  return whole ? 0 : error != ERROR_SUCCESS ? error : ERROR_DISK_FULL;
}

InputFile OpenInputFile(const std::string &utf8Path, std::uint32_t &error) {
  // Within the path limit, as ngen, which is then handed the path, opens it.
  const std::optional<std::wstring> name = WidePath(utf8Path, Encoding::Utf8, &error);
  if (!name) {
    return InputFile();
  }
  // No backup semantics: a directory does not open.
  const HANDLE opened =
      OpenFile(*name, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (opened == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return InputFile();
  }
  InputFile file(opened);
  if (GetFileType(static_cast<HANDLE>(file.Raw())) != FILE_TYPE_DISK) {
    error = 0;
    return InputFile(); // and file closes it
  }
  return file;
}

bool ReadInputFile(const InputFile &file, std::uint32_t offset, std::uint32_t size,
                   std::string &bytes) {
  bytes.assign(size, '\0');
  std::uint32_t total = 0;
  while (total < size) {
    // An offset in the OVERLAPPED positions a read of a synchronous handle, which then waits.
    const std::uint64_t at = std::uint64_t{offset} + total;
    OVERLAPPED position;
    ZeroMemory(&position, sizeof position);
    position.Offset = static_cast<DWORD>(at);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!Calls().ReadFile(static_cast<HANDLE>(file.Raw()), bytes.data() + total, size - total, &got,
                          &position)) {
      if (GetLastError() == ERROR_HANDLE_EOF) {
        break;
      }
      bytes.clear();
      return false;
    }
    if (got == 0) {
      break;
    }
    total += got;
  }
  bytes.resize(total);
  return true;
}

namespace {

void CopyItem(const WIN32_FIND_DATAW &data, Encoding encoding, ListingItem &item) {
  const std::wstring_view name(data.cFileName);
  const std::wstring_view alternate(data.cAlternateFileName);
  item.attributes = data.dwFileAttributes;
  item.name = TextFrom(name, encoding);
  item.alternateName = alternate.empty() ? std::nullopt : TextFrom(alternate, encoding);
  item.shown = item.name ? std::string() : ShownFromWide(name);
  item.folded = FoldedFromWide(name);
  item.foldedAlternate = FoldedFromWide(alternate);
}

} // namespace

Listing OpenListing(const std::string &pattern, Encoding encoding, ListingItem &item,
                    std::uint32_t *error) {
  const std::optional<std::wstring> wide = WidePath(pattern, encoding, error);
  if (!wide) {
    return Listing();
  }
  WIN32_FIND_DATAW data;
  HANDLE found = FindFirstFileW(wide->c_str(), &data);
  if (found == INVALID_HANDLE_VALUE) {
    if (error != nullptr) {
      *error = GetLastError();
    }
    return Listing();
  }
  // Owned from here, so that it is closed if copying the first item fails.
  Listing listing(found);
  CopyItem(data, encoding, item);
  return listing;
}

ListingStep NextListingItem(const Listing &listing, Encoding encoding, ListingItem &item) {
  WIN32_FIND_DATAW data;
  if (!FindNextFileW(static_cast<HANDLE>(listing.Raw()), &data)) {
    return GetLastError() == ERROR_NO_MORE_FILES ? ListingStep::End : ListingStep::Failed;
  }
  CopyItem(data, encoding, item);
  return ListingStep::Item;
}

std::optional<std::string> NameOnDisk(const std::string &utf8Path) {
  const std::optional<std::wstring> name = WidePath(utf8Path, Encoding::Utf8);
  // A wildcard would list another name.
  if (!name || name->find_first_of(L"*?") != std::wstring::npos) {
    return std::nullopt;
  }
  WIN32_FIND_DATAW data;
  const HANDLE found = FindFirstFileW(name->c_str(), &data);
  if (found == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  FindClose(found);
  return Utf8FromWide(data.cFileName, std::wstring_view(data.cFileName).size());
}

bool QueryFileIdentity(const std::string &path, Encoding encoding, FileIdentity &identity) {
  const OwnedHandle file = OpenForQuery(path, encoding);
  if (!file) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(RawOf(file), &info) != FALSE;
  if (known) {
    identity.volumeSerial = info.dwVolumeSerialNumber;
    identity.fileIndex = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  }
  return known;
}

std::optional<std::string> ShortPathName(const std::string &path, Encoding encoding) {
  if (encoding == Encoding::Ansi) {
    const DWORD size = GetShortPathNameA(path.c_str(), nullptr, 0);
    if (size == 0) {
      return std::nullopt;
    }
    std::string shortPath(size, '\0');
    const DWORD length = GetShortPathNameA(path.c_str(), shortPath.data(), size);
    if (length == 0 || length >= size) {
      return std::nullopt;
    }
    shortPath.resize(length);
    return shortPath;
  }
  const std::optional<std::wstring> name = WidePath(path, encoding);
  if (!name) {
    return std::nullopt;
  }
  const DWORD size = GetShortPathNameW(name->c_str(), nullptr, 0);
  if (size == 0) {
    return std::nullopt;
  }
  std::wstring shortPath(size, L'\0');
  const DWORD length = GetShortPathNameW(name->c_str(), shortPath.data(), size);
  if (length == 0 || length >= size) {
    return std::nullopt;
  }
  return TextFrom(std::wstring_view(shortPath.data(), length), encoding);
}

} // namespace tovrik::platform
