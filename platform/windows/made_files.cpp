// The files the layer is making. A new name is written in place; an
// existing name gets a new file beside it, under a name of the layer's own,
// that takes the name's place only at its close, so that the old file stays
// whole until then (a full disk or a failure leaves it as it was, and a
// link at the name is replaced, never written through). A file still being
// made when the program ends early is removed, through its own handle, so
// that no partial file is left under a release's name and nothing put at
// the name meanwhile is removed instead. What the last file made was at its
// close, and what the release's program was, is kept, so that either is
// used again only while its name still holds that very file.
#include <stdio.h>
#include <string.h>

#include "platform/windows/wide_format.h"
#include "platform/windows/windows_files.h"

namespace {

// The installer writes at most two files at once (an entry and its
// word-form decoding, or the archive copy); the rest is room.
constexpr int kMadeFiles = 4;

struct MadeFile {
    bool used;
    HANDLE handle;
    bool replacing;
    bool timed;
    bool program;
    FILETIME modified;
    size_t finalLength;
    wchar_t final[kWidePathCapacity];  // the path it has (a replacement: takes) at the close
};

MadeFile gMade[kMadeFiles];
unsigned gReplacements;

struct ClosedFile {
    bool known;
    FileIdentity identity;
};

// The file closed last, at the path in gLastPath.
ClosedFile gLast;
wchar_t gLastPath[kWidePathCapacity];
// The release's program: marked, and (when `known`) what it was at its close.
bool gProgramMarked;
ClosedFile gProgram;

// The rename's record: the new name follows its fixed part.
alignas(8) uint8_t gRename[sizeof(FILE_RENAME_INFO) + kWidePathCapacity * sizeof(wchar_t)];

MadeFile* Free() {
    for (MadeFile& file : gMade) {
        if (!file.used) return &file;
    }
    return nullptr;
}

MadeFile* Find(HANDLE handle) {
    for (MadeFile& file : gMade) {
        if (file.used && file.handle == handle) return &file;
    }
    return nullptr;
}

// Written by this handle alone: others may read it meanwhile, not write,
// rename or remove it. DELETE lets the layer rename and remove it by its
// handle.
HANDLE CreateNew(const wchar_t* path, SECURITY_ATTRIBUTES* security) {
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, security,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool Remove(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// A file system that keeps no times of its own says so; the file is whole.
bool KeepsNoTimes(DWORD error) {
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_PARAMETER;
}

// Gives the file on `handle` the name `path`, replacing what is there: a
// plain file, or a link itself, never what it leads to. Done by the handle,
// so no name of the layer's own is looked up again.
bool RenameOver(HANDLE handle, const wchar_t* path, size_t length) {
    FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(gRename);
    memset(rename, 0, sizeof *rename);
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
    memcpy(rename->FileName, path, (length + 1) * sizeof(wchar_t));
    return SetFileInformationByHandle(
               handle, FileRenameInfo, rename,
               static_cast<DWORD>(sizeof(FILE_RENAME_INFO) + length * sizeof(wchar_t))) != 0;
}

}  // namespace

HANDLE MakeNewFile(const wchar_t* path, SECURITY_ATTRIBUTES* security) {
    MadeFile* slot = Free();
    if (slot == nullptr) {
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return INVALID_HANDLE_VALUE;
    }
    const size_t length = wcslen(path);
    if (length >= kWidePathCapacity) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = CreateNew(path, security);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    slot->used = true;
    slot->handle = handle;
    slot->replacing = false;
    slot->timed = false;
    slot->program = false;
    slot->finalLength = length;
    memcpy(slot->final, path, (length + 1) * sizeof(wchar_t));
    return handle;
}

HANDLE MakeReplacement(const WidePath& wide, SECURITY_ATTRIBUTES* security, bool takeNameNow) {
    MadeFile* slot = Free();
    if (slot == nullptr) {
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return INVALID_HANDLE_VALUE;
    }
    // A name of the layer's own beside the old file, told apart from
    // anything a release or another run could have put there by the
    // process number and a count.
    static wchar_t temporary[kWidePathCapacity];
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        wchar_t leaf[48];
        int n = FormatWide(leaf, 48, L".qem-new-%lu-%u", GetCurrentProcessId(), gReplacements++);
        if (wide.leaf + static_cast<size_t>(n) + 1 > kWidePathCapacity) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return INVALID_HANDLE_VALUE;
        }
        memcpy(temporary, wide.text, wide.leaf * sizeof(wchar_t));
        memcpy(temporary + wide.leaf, leaf, (static_cast<size_t>(n) + 1) * sizeof(wchar_t));
        handle = CreateNew(temporary, security);
        DWORD error = GetLastError();
        if (handle == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS &&
            error != ERROR_ALREADY_EXISTS) {
            return handle;
        }
    }
    if (handle == INVALID_HANDLE_VALUE) return handle;
    if (takeNameNow && !RenameOver(handle, wide.text, wide.length)) {
        DWORD error = GetLastError();
        Remove(handle);
        CloseHandle(handle);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    slot->used = true;
    slot->handle = handle;
    slot->replacing = !takeNameNow;
    slot->timed = false;
    slot->program = false;
    slot->finalLength = wide.length;
    memcpy(slot->final, wide.text, (wide.length + 1) * sizeof(wchar_t));
    return handle;
}

bool IsBeingMade(HANDLE handle) {
    return Find(handle) != nullptr;
}

void StampMadeFile(HANDLE handle, const FILETIME& modified) {
    MadeFile* file = Find(handle);
    if (file == nullptr) return;
    file->timed = true;
    file->modified = modified;
}

void FinishMadeFile(HANDLE handle, Place at) {
    MadeFile* file = Find(handle);
    if (file == nullptr) {
        CloseHandle(handle);
        return;
    }
    // Through the handle of the file the layer made: no name is looked up
    // again, so nothing put at one meanwhile is changed instead. A failure
    // leaves the file being made, and the failure's end removes it.
    if (file->timed && !SetFileTime(handle, nullptr, nullptr, &file->modified) &&
        !KeepsNoTimes(GetLastError())) {
        FailStop(DosErrorFor(GetLastError()), at);
    }
    if (file->replacing) {
        // The rename puts the new file in place in one step: whoever looks
        // at the name sees the old file or the new one, never a part of
        // either, and a link there is replaced itself.
        if (!RenameOver(handle, file->final, file->finalLength)) {
            FailStop(DosErrorFor(GetLastError()), at);
        }
    }
    // What it is now, in place under its name, is what it must still be
    // when it is used again.
    gLast.known = IdentityOf(handle, gLast.identity);
    memcpy(gLastPath, file->final, (file->finalLength + 1) * sizeof(wchar_t));
    if (file->program) {
        gProgramMarked = true;
        gProgram = gLast;
    }
    file->used = false;
    if (!CloseHandle(handle)) FailStop(DosErrorFor(GetLastError()), at);
}

bool MarkMadeProgram(HANDLE handle) {
    MadeFile* file = Find(handle);
    if (file == nullptr) return false;
    file->program = true;
    return true;
}

bool ProgramMarked() {
    return gProgramMarked;
}

bool IsMarkedProgram(HANDLE handle) {
    FileIdentity now;
    return gProgramMarked && gProgram.known && IdentityOf(handle, now) &&
           SameFileUnchanged(now, gProgram.identity);
}

bool IsLastMadeFile(const wchar_t* path, HANDLE handle) {
    FileIdentity now;
    const size_t length = wcslen(path);
    return gLast.known && length == wcslen(gLastPath) &&
           CompareStringOrdinal(path, static_cast<int>(length), gLastPath, static_cast<int>(length),
                                TRUE) == CSTR_EQUAL &&
           IdentityOf(handle, now) && SameFileUnchanged(now, gLast.identity);
}

void DiscardMadeFiles() {
    for (MadeFile& file : gMade) {
        if (!file.used) continue;
        Remove(file.handle);
        CloseHandle(file.handle);
        file.used = false;
    }
}
