// The DOS file services over Windows files. Every name goes through
// ResolvePath (windows_files.h); every Windows error becomes a DOS number.
// Nothing here takes memory from the heap.
#include "platform/files.h"

#include "platform/windows/failure_name.h"
#include "platform/windows/failure_words.h"
#include "platform/windows/windows_files.h"

namespace {

// Seconds between 1601-01-01, where a FILETIME counts from in 100 ns ticks,
// and 1970-01-01.
constexpr int64_t kUnixEpochSeconds = 11644473600LL;
constexpr int64_t kTicksPerSecond = 10000000LL;

void RequireOpen(const FileHandle& file, Place at) {
    if (!file.open) FailStop(kErrorFileNotOpen, at);
}

// A file is open for reading (OpenExisting) or for writing (CreateEmpty);
// the other direction is refused as DOS refuses it on a handle of the wrong
// mode.
void RequireMode(const FileHandle& file, bool writing, Place at) {
    RequireOpen(file, at);
    if (IsWriting(file) != writing) FailStop(kErrorAccessDenied, at);
}

// A handle opened again while open is closed first.
void CloseIfOpen(FileHandle& file, Place at) {
    if (file.open) CloseFile(file, at);
}

void Keep(FileHandle& file, HANDLE handle, bool writing, uint8_t recordSize, Place at) {
    if (!KeepHandle(file, handle, writing, recordSize)) {
        if (writing) {
            FinishMadeFile(handle, at);  // made and empty: nothing stays half-written
        } else {
            CloseHandle(handle);
        }
        FailStop(kErrorTooManyOpenFiles, at);
    }
}

int64_t Position(HANDLE handle, Place at) {
    LARGE_INTEGER zero = {};
    LARGE_INTEGER position;
    if (!SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) {
        FailStop(DosErrorFor(GetLastError()), at);
    }
    return position.QuadPart;
}

int64_t Length(HANDLE handle, Place at) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size)) FailStop(DosErrorFor(GetLastError()), at);
    return size.QuadPart;
}

// Reads up to `wanted` bytes; fewer only at the end of the file.
size_t ReadUpTo(HANDLE handle, uint8_t* buffer, size_t wanted, Place at) {
    size_t got = 0;
    while (got < wanted) {
        DWORD n = 0;
        if (!ReadFile(handle, buffer + got, static_cast<DWORD>(wanted - got), &n, nullptr)) {
            FailStop(DosErrorFor(GetLastError()), at);
        }
        if (n == 0) break;
        got += n;
    }
    return got;
}

}  // namespace

void OpenExisting(FileHandle& file, uint8_t recordSize, Place at) {
    CloseIfOpen(file, at);
    NoteNamed(file.name, kNamedFile, "opening", at);
    WidePath wide;
    ResolveNamed(file.name, wide, at);
    if (!wide.exists) FailStop(kErrorFileNotFound, at);
    if ((wide.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) FailStop(kErrorAccessDenied, at);
    // For reading only, and sharing everything: the installer reads what it
    // opens this way, its own running executable among it, and stands in
    // the way of nobody else's use of the file.
    HANDLE handle =
        CreateFileW(wide.text, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) FailStop(DosErrorFor(GetLastError()), at);
    Keep(file, handle, kForReading, recordSize, at);
}

void OpenMade(FileHandle& file, uint8_t recordSize, Place at) {
    CloseIfOpen(file, at);
    NoteNamed(file.name, kNamedFile, "opening", at);
    WidePath wide;
    ResolveNamed(file.name, wide, at);
    if (!wide.exists) FailStop(kErrorFileNotFound, at);
    // The entry at the name itself, never what a link there leads to, and
    // shared for reading alone: while it is read, nobody changes it.
    HANDLE handle = CreateFileW(wide.text, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) FailStop(DosErrorFor(GetLastError()), at);
    if (!IsPlainFile(handle, wide.attributes) || !IsLastMadeFile(wide.text, handle)) {
        CloseHandle(handle);
        NoteRefusal(Refusal::kFileChanged, wide.text);
        FailStop(kErrorAccessDenied, at);
    }
    Keep(file, handle, kForReading, recordSize, at);
}

void MarkProgram(FileHandle& file) {
    if (file.open && IsWriting(file)) MarkMadeProgram(HandleOf(file));
}

void CreateEmpty(FileHandle& file, uint8_t recordSize, Place at) {
    CloseIfOpen(file, at);
    NoteNamed(file.name, kNamedFile, "making", at);
    WidePath wide;
    ResolveNamed(file.name, wide, at);
    if (!wide.exists) {
        // Nothing at the name: the file is made new, which nothing can stand
        // in the way of unless it came meanwhile (or a link leading nowhere
        // is there, which Windows does not show as an entry).
        HANDLE handle = MakeNewFile(wide.text, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            Keep(file, handle, kForWriting, recordSize, at);
            return;
        }
        DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            FailStop(DosErrorFor(error), at);
        }
        wide.attributes = GetFileAttributesW(wide.text);
        if (wide.attributes == INVALID_FILE_ATTRIBUTES) wide.attributes = 0;
    }
    // A directory is no file to write; a file the user may not write is
    // refused as DOS refuses a read-only file, before a byte is written.
    if ((wide.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        ((wide.attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
         (wide.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)) {
        FailStop(kErrorAccessDenied, at);
    }
    // A plain file or a link: the new file is made beside it and takes its
    // place at the close, never written through the link or into the old
    // file, which other names may share.
    HANDLE handle = MakeReplacement(wide, nullptr, false);
    if (handle == INVALID_HANDLE_VALUE) FailStop(DosErrorFor(GetLastError()), at);
    Keep(file, handle, kForWriting, recordSize, at);
}

void CloseFile(FileHandle& file, Place at) {
    NoteNamedHandle(file, "closing", at);
    RequireOpen(file, at);
    HANDLE handle = HandleOf(file);
    bool made = IsBeingMade(handle);
    ForgetHandle(file);
    if (made) {
        FinishMadeFile(handle, at);
        NoteOwnFileClosing(handle);
    } else if (!CloseHandle(handle)) {
        FailStop(DosErrorFor(GetLastError()), at);
    }
}

void StampFile(FileHandle& file, const FileStamp& stamp, Place at) {
    NoteNamedHandle(file, "setting the time of", at);
    RequireMode(file, kForWriting, at);
    // No file has an execute bit here: what runs is told by its name.
    FILETIME modified;
    if (stamp.form == kStampSeconds) {
        int64_t seconds =
            static_cast<int64_t>((static_cast<uint64_t>(stamp.high) << 32) | stamp.low);
        // Before 1601 no FILETIME can tell it: the file keeps its time.
        if (seconds < -kUnixEpochSeconds) return;
        uint64_t ticks = static_cast<uint64_t>(seconds + kUnixEpochSeconds) *
                         static_cast<uint64_t>(kTicksPerSecond);
        modified.dwLowDateTime = static_cast<DWORD>(ticks);
        modified.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    } else if (stamp.form == kStampDosWords) {
        FILETIME local;
        if (!DosDateTimeToFileTime(static_cast<WORD>(stamp.low >> 16),
                                   static_cast<WORD>(stamp.low & 0xFFFF), &local) ||
            !LocalFileTimeToFileTime(&local, &modified)) {
            return;  // words no time can be read from: the time of the write stays
        }
    } else {
        return;
    }
    StampMadeFile(HandleOf(file), modified);
}

void ReadBlock(FileHandle& file, void* buffer, uint16_t count, Place at) {
    NoteNamedHandle(file, "reading", at);
    RequireMode(file, kForReading, at);
    size_t wanted = static_cast<size_t>(count) * file.recordSize;
    if (ReadUpTo(HandleOf(file), static_cast<uint8_t*>(buffer), wanted, at) < wanted) {
        FailStop(kErrorReadPastEnd, at);
    }
}

uint16_t ReadBlockCounted(FileHandle& file, void* buffer, uint16_t count, Place at) {
    NoteNamedHandle(file, "reading", at);
    RequireMode(file, kForReading, at);
    size_t got = ReadUpTo(HandleOf(file), static_cast<uint8_t*>(buffer),
                          static_cast<size_t>(count) * file.recordSize, at);
    return static_cast<uint16_t>(got / file.recordSize);
}

void WriteBlock(FileHandle& file, const void* buffer, uint16_t count, Place at) {
    NoteNamedHandle(file, "writing", at);
    RequireMode(file, kForWriting, at);
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    size_t left = static_cast<size_t>(count) * file.recordSize;
    while (left > 0) {
        DWORD n = 0;
        if (!WriteFile(HandleOf(file), bytes, static_cast<DWORD>(left), &n, nullptr)) {
            // A full disk (ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL) is the
            // disk write error DOS reports for a short write.
            FailStop(DosErrorFor(GetLastError()), at);
        }
        if (n == 0) FailStop(kErrorDiskWrite, at);
        bytes += n;
        left -= n;
    }
}

void SeekRecord(FileHandle& file, FileOffset record, Place at) {
    NoteNamedHandle(file, "reading", at);
    RequireOpen(file, at);
    if (record < 0) FailStop(kErrorAccessDenied, at);  // as a seek before the start
    LARGE_INTEGER offset;
    offset.QuadPart = static_cast<int64_t>(record) * file.recordSize;
    if (!SetFilePointerEx(HandleOf(file), offset, nullptr, FILE_BEGIN)) {
        FailStop(DosErrorFor(GetLastError()), at);
    }
}

FileOffset FileLength(FileHandle& file, Place at) {
    NoteNamedHandle(file, "reading", at);
    RequireOpen(file, at);
    return static_cast<FileOffset>(Length(HandleOf(file), at) / file.recordSize);
}

bool AtEnd(FileHandle& file, Place at) {
    NoteNamedHandle(file, "reading", at);
    RequireOpen(file, at);
    return Position(HandleOf(file), at) >= Length(HandleOf(file), at);
}

void EraseFile(FileHandle& file, Place at) {
    NoteNamed(file.name, kNamedFile, "erasing", at);
    WidePath wide;
    ResolveNamed(file.name, wide, at);
    if (!wide.exists) FailStop(kErrorFileNotFound, at);
    // A link goes itself, never what it leads to.
    if (!DeleteFileW(wide.text)) FailStop(DosErrorFor(GetLastError()), at);
}

void RenameFile(FileHandle& file, const ShortString& name, Place at) {
    NoteNamed(file.name, kNamedFile, "renaming", at);
    static WidePath from;
    static WidePath to;
    ResolveNamed(file.name, from, at);
    if (!from.exists) FailStop(kErrorFileNotFound, at);
    ResolveNamed(name, to, at);
    // A plain file at the new name is replaced, and a link there itself; a
    // directory there stays.
    if (to.exists && (to.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        FailStop(kErrorAccessDenied, at);
    }
    if (!MoveFileExW(from.text, to.text, MOVEFILE_REPLACE_EXISTING)) {
        FailStop(DosErrorFor(GetLastError()), at);
    }
    AssignText(file.name, name);
}

void CopyRecords(FileHandle& from, FileHandle& to, FileOffset count, void* buffer,
                 uint16_t bufferRecords, Place readAt, Place writeAt) {
    CopyRecordsThroughBuffer(from, to, count, buffer, bufferRecords, readAt, writeAt);
}
