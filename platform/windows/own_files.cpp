// The archive copy: written once, read back later by name, in a directory
// that other users may write to. It is made new with a DACL that lets its
// owner alone in, and a handle of the layer's own keeps it open, sharing
// only reading, from its making to its erasure: while it stands nobody can
// write it, rename it or remove it, so nobody can swap another file in. What
// is read back by name must still be the very file that was written, in case
// something got past that anyway (a program that ignores sharing, such as a
// network client, or a name changed below the directory).
#include <windows.h>
#include <winioctl.h>

#include "platform/windows/failure_name.h"
#include "platform/windows/windows_files.h"

namespace {

struct OwnFile {
    bool open;  // made and not yet closed
    HANDLE writer;
    HANDLE guard;  // the same open file as the writer's, kept until EraseOwn
    bool closed;
    BY_HANDLE_FILE_INFORMATION status;
    // Its room goes back as it is read: the volume holds sparse files, and
    // the file is one that gives its zeroed clusters back.
    bool sparse;
    DWORD cluster;
    HANDLE reader;    // the handle OpenOwn gave, whose reading is given back
    int64_t givenTo;  // what lies before it was given back or is kept
};

OwnFile gOwn = {
    false, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, false, {}, false, 0, INVALID_HANDLE_VALUE,
    0};

// Opens the entry itself, never what a link there leads to, for looking at
// it alone: such an open is never refused for another's sharing.
HANDLE OpenToLookAt(const wchar_t* path, DWORD access) {
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The volume and file index tell the file; its size and last write time
// tell it unchanged since its close.
bool StillTheOwnFile(HANDLE handle, DWORD attributesByName) {
    BY_HANDLE_FILE_INFORMATION now;
    const BY_HANDLE_FILE_INFORMATION& was = gOwn.status;
    return gOwn.closed && IsPlainFile(handle, attributesByName) &&
           GetFileInformationByHandle(handle, &now) &&
           now.dwVolumeSerialNumber == was.dwVolumeSerialNumber &&
           now.nFileIndexHigh == was.nFileIndexHigh && now.nFileIndexLow == was.nFileIndexLow &&
           now.nFileSizeHigh == was.nFileSizeHigh && now.nFileSizeLow == was.nFileSizeLow &&
           now.ftLastWriteTime.dwLowDateTime == was.ftLastWriteTime.dwLowDateTime &&
           now.ftLastWriteTime.dwHighDateTime == was.ftLastWriteTime.dwHighDateTime &&
           now.nNumberOfLinks == 1;
}

void DropGuard() {
    if (gOwn.guard != INVALID_HANDLE_VALUE) CloseHandle(gOwn.guard);
    gOwn = {false,
            INVALID_HANDLE_VALUE,
            INVALID_HANDLE_VALUE,
            false,
            {},
            false,
            0,
            INVALID_HANDLE_VALUE,
            0};
}

// The cluster of the volume holding the file open on `handle`: what a
// zeroed range gives back in whole. Zero when Windows does not say.
DWORD ClusterOf(HANDLE handle) {
    static wchar_t path[kWidePathCapacity];
    static wchar_t root[kWidePathCapacity];
    const DWORD n = GetFinalPathNameByHandleW(handle, path, kWidePathCapacity, VOLUME_NAME_DOS);
    if (n == 0 || n >= kWidePathCapacity || !GetVolumePathNameW(path, root, kWidePathCapacity)) {
        return 0;
    }
    DWORD sectors;
    DWORD bytes;
    DWORD free;
    DWORD total;
    if (!GetDiskFreeSpaceW(root, &sectors, &bytes, &free, &total)) return 0;
    return sectors * bytes;
}

// Makes the new, still empty copy on `handle` sparse where its volume can
// give zeroed clusters back. A volume that cannot, or a file system that
// takes the request and ignores it (Wine's: it accepts FSCTL_SET_SPARSE
// and refuses FSCTL_SET_ZERO_DATA), keeps the copy whole, and the room
// check counts it whole. An empty range zeroed tells the second apart.
bool MakeSparse(HANDLE handle) {
    DWORD flags = 0;
    if (!GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
        (flags & FILE_SUPPORTS_SPARSE_FILES) == 0) {
        return false;
    }
    DWORD returned;
    if (!DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr)) {
        return false;
    }
    FILE_ZERO_DATA_INFORMATION nothing = {};
    return DeviceIoControl(handle, FSCTL_SET_ZERO_DATA, &nothing, sizeof nothing, nullptr, 0,
                           &returned, nullptr) != 0;
}

}  // namespace

void CreateOwn(FileHandle& file, uint8_t recordSize, Place at) {
    NoteNamed(file.name, kNamedFile, "making", at);
    WidePath wide;
    ResolveNamed(file.name, wide, at);
    SECURITY_ATTRIBUTES security;
    if (!OwnerOnly(security)) FailStop(kErrorAccessDenied, at);
    HANDLE handle;
    if (wide.exists) {
        // A copy an earlier run of this user left behind is replaced;
        // anything else at the name is not ours to replace or write into.
        HANDLE old = OpenToLookAt(wide.text, READ_CONTROL | FILE_READ_ATTRIBUTES);
        if (old == INVALID_HANDLE_VALUE) FailStop(DosErrorFor(GetLastError()), at);
        bool ours = IsPlainFile(old, wide.attributes) && IsUsersOwn(old);
        CloseHandle(old);
        if (!ours) FailStop(kErrorAccessDenied, at);
        // By a new file renamed over it, never by removing it through a
        // handle: Wine removes what a link there leads to instead.
        handle = MakeReplacement(wide, &security, true);
        if (handle == INVALID_HANDLE_VALUE) FailStop(DosErrorFor(GetLastError()), at);
    } else {
        // Made new, so that nothing anyone put at the name is ever opened.
        handle = MakeNewFile(wide.text, &security);
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            // Something came to the name since it was looked at.
            FailStop(error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
                         ? kErrorAccessDenied
                         : DosErrorFor(error),
                     at);
        }
    }
    DropGuard();
    HANDLE guard;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &guard, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        DWORD error = GetLastError();
        FinishMadeFile(handle, at);
        FailStop(DosErrorFor(error), at);
    }
    if (!KeepHandle(file, handle, kForWriting, recordSize)) {
        CloseHandle(guard);
        FailStop(kErrorTooManyOpenFiles, at);  // the failure removes the file
    }
    const bool sparse = MakeSparse(handle);
    const DWORD cluster = sparse ? ClusterOf(handle) : 0;
    gOwn = {true, handle, guard, false, {}, sparse && cluster != 0, cluster, INVALID_HANDLE_VALUE,
            0};
}

void NoteOwnFileClosing(HANDLE handle) {
    if (!gOwn.open || gOwn.writer != handle) return;
    gOwn.open = false;
    gOwn.closed = GetFileInformationByHandle(gOwn.guard, &gOwn.status) != 0;
}

void OpenOwn(FileHandle& file, uint8_t recordSize, Place at) {
    if (file.open) CloseFile(file, at);
    WidePath wide;
    NoteNamed(file.name, kNamedFile, "opening", at);
    ResolveNamed(file.name, wide, at);
    if (!wide.exists) FailStop(kErrorFileNotFound, at);
    // A link at the name is opened itself, and so refused below: it would
    // be something other than the file that was made.
    HANDLE handle =
        CreateFileW(wide.text, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) FailStop(DosErrorFor(GetLastError()), at);
    if (!StillTheOwnFile(handle, wide.attributes)) {
        CloseHandle(handle);
        FailStop(kErrorAccessDenied, at);
    }
    if (!KeepHandle(file, handle, kForReading, recordSize)) {
        CloseHandle(handle);
        FailStop(kErrorTooManyOpenFiles, at);
    }
    gOwn.reader = handle;
    gOwn.givenTo = 0;
}

bool CanGiveBack(const FileHandle& file) {
    return file.open && gOwn.closed && gOwn.sparse && gOwn.reader != INVALID_HANDLE_VALUE &&
           HandleOf(file) == gOwn.reader;
}

void GiveBackRead(FileHandle& file, bool keep, Place at) {
    if (!file.open || !gOwn.closed || HandleOf(file) != gOwn.reader) return;
    LARGE_INTEGER zero = {};
    LARGE_INTEGER position;
    if (!SetFilePointerEx(gOwn.reader, zero, &position, FILE_CURRENT)) return;
    const int64_t read = position.QuadPart;
    if (keep || !CanGiveBack(file)) {
        gOwn.givenTo = read;
        return;
    }
    // Whole clusters only: the cluster the span starts in may hold a kept
    // link's text, the one it ends in bytes still to be read.
    const int64_t cluster = gOwn.cluster;
    const int64_t start = (gOwn.givenTo + cluster - 1) / cluster * cluster;
    const int64_t end = read / cluster * cluster;
    if (end <= start) return;
    BY_HANDLE_FILE_INFORMATION now;
    if (!StillTheOwnFile(gOwn.reader, 0)) FailStop(kErrorAccessDenied, at);
    // Through the layer's own handle, which may write; its own writes leave
    // the last write time as it was, which the checks compare.
    FILETIME unchanged = {0xFFFFFFFF, 0xFFFFFFFF};
    SetFileTime(gOwn.guard, nullptr, nullptr, &unchanged);
    FILE_ZERO_DATA_INFORMATION range;
    range.FileOffset.QuadPart = start;
    range.BeyondFinalZero.QuadPart = end;
    DWORD returned;
    if (!DeviceIoControl(gOwn.guard, FSCTL_SET_ZERO_DATA, &range, sizeof range, nullptr, 0,
                         &returned, nullptr)) {
        // A volume that stops giving room back midway keeps the rest.
        gOwn.sparse = false;
        return;
    }
    // The file is still the very one: what it is now is what is insisted on.
    if (GetFileInformationByHandle(gOwn.guard, &now)) gOwn.status = now;
    gOwn.givenTo = end;
}

void DiscardOwnFile() {
    if (gOwn.guard == INVALID_HANDLE_VALUE) return;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    SetFileInformationByHandle(gOwn.guard, FileDispositionInfo, &disposition, sizeof disposition);
    DropGuard();
}

void EraseOwn(FileHandle& file, Place at) {
    NoteNamed(file.name, kNamedFile, "erasing", at);
    WidePath wide;
    ResolveNamed(file.name, wide, at);
    if (!wide.exists) FailStop(kErrorFileNotFound, at);
    HANDLE handle = OpenToLookAt(wide.text, FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE) FailStop(DosErrorFor(GetLastError()), at);
    bool same = StillTheOwnFile(handle, wide.attributes);
    CloseHandle(handle);
    if (!same) FailStop(kErrorAccessDenied, at);
    // Through the layer's own handle of it: the name's file goes once the
    // last handle of it closes, a reader's of the installer's own included.
    FILE_DISPOSITION_INFO disposition = {TRUE};
    if (!SetFileInformationByHandle(gOwn.guard, FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
        FailStop(DosErrorFor(GetLastError()), at);
    }
    DropGuard();
}
