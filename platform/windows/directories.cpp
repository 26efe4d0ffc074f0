// The DOS directory services over Windows: the current directory, directories
// made and entered, searches, and the program's own name.
#include "platform/files.h"
#include "platform/windows/failure_name.h"
#include "platform/windows/failure_words.h"
#include "platform/windows/windows_files.h"

namespace {

constexpr uint8_t kAttributeHidden = 0x02;
constexpr uint8_t kAttributeSystem = 0x04;

uint16_t gIoResult;
uint16_t gSearchResult;

uint16_t MakeDirectory(const ShortString& path) {
    static WidePath wide;
    uint16_t error = ResolvePath(path, wide);
    if (error != 0) return error;
    // A name already there, in any case, is refused as DOS refuses it; so
    // is a root, which always exists.
    if (!wide.named || wide.exists) return kErrorAccessDenied;
    if (!CreateDirectoryW(wide.text, nullptr)) return DosPathErrorFor(GetLastError());
    return 0;
}

uint16_t Search(const ShortString& path, uint8_t attributeMask) {
    static WidePath wide;
    uint16_t error = ResolvePath(path, wide);
    if (error != 0) return error;
    // A root has no entry of its own.
    if (!wide.named || !wide.exists) return kErrorFileNotFound;
    uint8_t special = 0;
    if ((wide.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) special |= kAttributeDirectory;
    if ((wide.attributes & FILE_ATTRIBUTE_HIDDEN) != 0) special |= kAttributeHidden;
    if ((wide.attributes & FILE_ATTRIBUTE_SYSTEM) != 0) special |= kAttributeSystem;
    // Plain and read-only entries are always found; hidden, system and
    // directory entries only when the mask asks for them.
    if ((special & ~attributeMask) != 0) return kErrorNoMoreEntries;
    return 0;
}

// Opens the entry at `wide` itself, a link too, for looking at whose it is,
// without sharing its removal or rename: while it is open, nobody can put
// another in its place.
HANDLE OpenToInspect(const WidePath& wide, DWORD flags) {
    return CreateFileW(wide.text, READ_CONTROL | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       flags | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool IsDirectory(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    return GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether the owner of the entry open on `handle` may be trusted with it:
// a link's must be the user, a directory's as MayWriteBelowDestination
// has it. When not, the failure's words are to name it and its owner.
bool TrustedOwner(HANDLE handle, const WidePath& wide, bool link) {
    SidBuffer owner;
    if (!OwnerOf(handle, owner)) return false;
    const bool trusted =
        link ? IsUsersOwn(handle) : MayWriteBelowDestination(owner.Sid(), HeldDestinationOwner());
    if (!trusted) NoteRefusal(link ? Refusal::kLink : Refusal::kDirectory, wide.text, owner.Sid());
    return trusted;
}

// Closes what is open, then stops.
[[noreturn]] void FailClosing(HANDLE link, HANDLE directory, uint16_t number, Place at) {
    if (link != INVALID_HANDLE_VALUE) CloseHandle(link);
    if (directory != INVALID_HANDLE_VALUE) CloseHandle(directory);
    FailStop(number, at);
}

}  // namespace

// Windows keeps a current directory for each drive, as DOS does, in the
// variable "=C:" that GetFullPathNameW reads for a drive-relative name. The
// names are spelled as the disk has them, so that CurrentDir gives them in
// their own case, as the rest of the file services find them.
bool MakeCurrent(WidePath& wide) {
    SpellAsOnDisk(wide);
    // Without "\\?\" where it fits the plain form: the current directory
    // is given back as it was set.
    const wchar_t* path = PlainFormOf(wide);
    if (path == nullptr) path = wide.text;
    if (!SetCurrentDirectoryW(path)) return false;
    if (path[1] == L':') {
        const wchar_t variable[] = {L'=', path[0], L':', L'\0'};
        SetEnvironmentVariableW(variable, path);
    }
    return true;
}

void OwnProgramPath(ShortString& path) {
    static wchar_t name[kWidePathCapacity];
    static wchar_t shortName[kWidePathCapacity];
    DWORD n = GetModuleFileNameW(nullptr, name, kWidePathCapacity);
    if (n > 0 && n < kWidePathCapacity) {
        if (DosFormOf(name, path)) return;
        // A name CP437 cannot write, or too long for 255 characters: its
        // short form, where the volume keeps one, names the same file.
        DWORD m = GetShortPathNameW(name, shortName, kWidePathCapacity);
        if (m > 0 && m < kWidePathCapacity && DosFormOf(shortName, path)) return;
    }
    // Nothing that names it: opening the text fails, as it must.
    AssignText(path, "C:\\?");
}

void CurrentDir(ShortString& path, Place at) {
    static wchar_t current[kWidePathCapacity];
    DWORD n = GetCurrentDirectoryW(kWidePathCapacity, current);
    if (n == 0 || n >= kWidePathCapacity) FailStop(DosPathErrorFor(GetLastError()), at);
    // A directory that a DOS text cannot name could not be made current
    // again by that text.
    if (!DosFormOf(current, path)) FailStop(kErrorPathNotFound, at);
}

void ChangeDir(const ShortString& path, Place at) {
    NoteNamed(path, kNamedDirectory, "entering the directory", at);
    static WidePath wide;
    uint16_t error = ResolvePath(path, wide);
    if (error != 0) FailStop(error, at);
    if (!wide.exists) FailStop(kErrorPathNotFound, at);
    if (!MakeCurrent(wide)) FailStop(DosPathErrorFor(GetLastError()), at);
}

void EnterSubdirectory(const ShortString& name, Place at) {
    NoteNamed(name, kNamedDirectory, "entering the directory", at);
    static WidePath wide;
    uint16_t error = ResolvePath(name, wide);
    if (error != 0) FailStop(error, at);
    if (!wide.exists) FailStop(kErrorPathNotFound, at);
    // A link or junction is followed only when it is the user's own. Held
    // open until the directory it leads to is current, it cannot be swapped
    // for another meanwhile.
    HANDLE link = INVALID_HANDLE_VALUE;
    const HANDLE none = INVALID_HANDLE_VALUE;
    if ((wide.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        link = OpenToInspect(wide, FILE_FLAG_OPEN_REPARSE_POINT);
        if (link == none) FailStop(DosPathErrorFor(GetLastError()), at);
        if (!TrustedOwner(link, wide, true)) FailClosing(link, none, kErrorAccessDenied, at);
    }
    // The directory itself, reached through the link or not, is another
    // user's to change unless it is the user's, an administrator's or the
    // destination owner's: nothing is written into it, before a byte is.
    // Held the same way until it is current.
    HANDLE directory = OpenToInspect(wide, 0);
    if (directory == none) FailClosing(link, none, DosPathErrorFor(GetLastError()), at);
    if (!IsDirectory(directory)) FailClosing(link, directory, kErrorPathNotFound, at);
    if (!TrustedOwner(directory, wide, false)) {
        FailClosing(link, directory, kErrorAccessDenied, at);
    }
    if (!MakeCurrent(wide)) FailClosing(link, directory, DosPathErrorFor(GetLastError()), at);
    if (link != none) CloseHandle(link);
    CloseHandle(directory);
}

// Releases for Windows carry no links, so no way to one is walked.
void EnterRealSubdirectory(const ShortString& name, Place at) {
    EnterSubdirectory(name, at);
}

void MakeLink(const ShortString&, const ShortString&, Place at) {
    // Releases for Windows carry no links, as on DOS.
    FailStop(kErrorInvalidFunction, at);
}

void MakeDir(const ShortString& path, Place at) {
    NoteNamed(path, kNamedDirectory, "making the directory", at);
    uint16_t error = MakeDirectory(path);
    if (error != 0) FailStop(error, at);
}

void MakeDirUnchecked(const ShortString& path) {
    uint16_t error = MakeDirectory(path);
    if (error != 0) gIoResult = error;
}

uint16_t TakeIoResult() {
    uint16_t result = gIoResult;
    gIoResult = 0;
    return result;
}

void FindEntry(const ShortString& path, uint8_t attributeMask) {
    gSearchResult = Search(path, attributeMask);
}

uint16_t SearchResult() {
    return gSearchResult;
}
