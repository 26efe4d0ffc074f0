// The destination, looked up once: opened when it is accepted and held for
// the rest of the run, sharing reading and writing but not its removal or
// rename (and Windows renames no directory above it while a handle below
// is open). The path Windows gives for the handle, every link on the way
// already followed, so names the held directory for as long as it is held;
// what has to go by a path goes by that one. Each time it is made current
// it is checked to be the very directory held, as a program that pays no
// heed to sharing (the host under Wine, a network client) could still move
// it and put something else at its name.
#include <string.h>
#include <wchar.h>

#include "platform/files.h"
#include "platform/windows/failure_name.h"
#include "platform/windows/failure_words.h"
#include "platform/windows/windows_files.h"

namespace {

HANDLE gHeld = INVALID_HANDLE_VALUE;
// What holding it gave, for EnterDestination: before any, no directory.
uint16_t gHoldFailure = kErrorPathNotFound;
WidePath gPath;
FileIdentity gIdentity;
SidBuffer gOwner;
bool gOwnerKnown;
wchar_t gFinal[kWidePathCapacity];

// The volume and index of the directory open on `handle` (FileIdentity
// holds them, its size unused); false when Windows gives none.
bool DirectoryIdentity(HANDLE handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION status;
    if (!GetFileInformationByHandle(handle, &status) ||
        (status.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    identity = {status.dwVolumeSerialNumber, status.nFileIndexHigh, status.nFileIndexLow, 0, 0};
    return true;
}

// The path Windows gives for the held directory ("\\?\C:\..." or
// "\\?\UNC\..."), into gPath, where the installer can name it as a DOS
// text: its current directory must be one. Elsewhere (a network share
// without a drive, a name CP437 cannot write) the path it was opened by
// stays, as checked on every entry as the other.
void TakePathFromHandle() {
    DWORD n = GetFinalPathNameByHandleW(gHeld, gFinal, kWidePathCapacity,
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    ShortString dos;
    if (n == 0 || n >= kWidePathCapacity || wcsncmp(gFinal, L"\\\\?\\", 4) != 0 ||
        !DosFormOf(gFinal, dos)) {
        return;
    }
    memcpy(gPath.text, gFinal, (n + 1) * sizeof(wchar_t));
    gPath.length = n;
    // A root keeps its "\"; nothing else ends in one.
    if (gPath.length > 7 && gPath.text[gPath.length - 1] == L'\\') {
        gPath.text[--gPath.length] = L'\0';
    }
    gPath.inDrive = true;
    gPath.named = gPath.length > 7;
    gPath.exists = true;
    gPath.attributes = FILE_ATTRIBUTE_DIRECTORY;
    gPath.leaf = gPath.length;
    while (gPath.leaf > 0 && gPath.text[gPath.leaf - 1] != L'\\') --gPath.leaf;
}

void Hold(const ShortString& path) {
    gHoldFailure = ResolvePath(path, gPath);
    if (gHoldFailure != 0) return;
    if (!gPath.exists) {
        gHoldFailure = kErrorPathNotFound;
        return;
    }
    // Its owner is asked for too, where the user may read it: below the
    // destination, that owner's directories are entered.
    constexpr DWORD kSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
    gHeld = CreateFileW(gPath.text, READ_CONTROL | FILE_READ_ATTRIBUTES, kSharing, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (gHeld == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        gHeld = CreateFileW(gPath.text, FILE_READ_ATTRIBUTES, kSharing, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }
    if (gHeld == INVALID_HANDLE_VALUE) {
        gHoldFailure = DosPathErrorFor(GetLastError());
        return;
    }
    // A plain file is no directory to enter, as DOS finds.
    if (!DirectoryIdentity(gHeld, gIdentity)) {
        gHoldFailure = kErrorPathNotFound;
        return;
    }
    gOwnerKnown = OwnerOf(gHeld, gOwner);
    TakePathFromHandle();
}

}  // namespace

void HoldDestination(const ShortString& path) {
    if (gHeld != INVALID_HANDLE_VALUE) CloseHandle(gHeld);
    gHeld = INVALID_HANDLE_VALUE;
    gOwnerKnown = false;
    Hold(path);
    if (gHoldFailure != 0 && gHeld != INVALID_HANDLE_VALUE) {
        CloseHandle(gHeld);
        gHeld = INVALID_HANDLE_VALUE;
    }
}

void EnterDestination(Place at) {
    NoteNamedPath(gPath.text, kNamedDirectory, "entering the destination", at);
    if (gHoldFailure != 0) FailStop(gHoldFailure, at);
    if (!MakeCurrent(gPath)) FailStop(DosPathErrorFor(GetLastError()), at);
    // The directory now current, opened as every name below it will be
    // found, must be the one held.
    HANDLE current = CreateFileW(gPath.text, FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (current == INVALID_HANDLE_VALUE) FailStop(DosPathErrorFor(GetLastError()), at);
    FileIdentity found;
    const bool same = DirectoryIdentity(current, found) && SameFile(found, gIdentity);
    CloseHandle(current);
    if (!same) {
        NoteRefusal(Refusal::kDestinationMoved, gPath.text);
        FailStop(kErrorAccessDenied, at);
    }
}

PSID HeldDestinationOwner() {
    return gHoldFailure == 0 && gOwnerKnown ? gOwner.Sid() : nullptr;
}

const wchar_t* HeldDestinationPlainPath() {
    return gHoldFailure == 0 ? PlainFormOf(gPath) : nullptr;
}

const wchar_t* HeldDestinationPath() {
    return gHoldFailure == 0 ? gPath.text : nullptr;
}
