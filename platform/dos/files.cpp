// The DOS file and directory services through INT 21h.
#include "platform/files.h"

#include "platform/dos/dos_call.h"
#include "platform/dos/dos_program.h"
#include "platform/failure.h"

namespace {

char nameBuffer[256];
char otherNameBuffer[256];
uint16_t ioResult;
uint16_t searchResult;

uint16_t Handle(const FileHandle& file) {
    return static_cast<uint16_t>(file.native);
}

uint16_t NameCall(uint16_t ax, const ShortString& name, uint16_t cx, uint16_t& error) {
    ToAsciiz(name, nameBuffer);
    Registers regs{};
    regs.ax = ax;
    regs.cx = cx;
    regs.dx = Offset(nameBuffer);
    if (!TryDos(regs, error)) return 0;
    error = 0;
    return regs.ax;
}

void NameCallOrFail(uint16_t ax, const ShortString& name, Place at) {
    uint16_t error;
    NameCall(ax, name, 0, error);
    if (error != 0) FailStop(error, at);
}

void Open(FileHandle& file, uint16_t ax, uint8_t recordSize, Place at) {
    uint16_t error;
    uint16_t handle = NameCall(ax, file.name, 0, error);
    if (error != 0) FailStop(error, at);
    file.native = handle;
    file.recordSize = recordSize;
    file.open = true;
}

// Moves the file pointer (method 0 from the start, 1 from here, 2 from the
// end) and gives the new position in bytes.
int32_t MovePointer(FileHandle& file, uint8_t method, int32_t bytes, Place at) {
    Registers regs{};
    regs.ax = static_cast<uint16_t>(0x4200 | method);
    regs.bx = Handle(file);
    regs.cx = static_cast<uint16_t>(static_cast<uint32_t>(bytes) >> 16);
    regs.dx = static_cast<uint16_t>(bytes);
    DosOrFail(regs, at);
    return static_cast<int32_t>(static_cast<uint32_t>(regs.dx) << 16 | regs.ax);
}

int32_t ByteLength(FileHandle& file, Place at) {
    int32_t here = MovePointer(file, 1, 0, at);
    int32_t length = MovePointer(file, 2, 0, at);
    MovePointer(file, 0, here, at);
    return length;
}

uint16_t Transfer(uint16_t ax, FileHandle& file, const void* buffer, uint16_t count, Place at) {
    Registers regs{};
    regs.ax = ax;
    regs.bx = Handle(file);
    regs.cx = static_cast<uint16_t>(count * file.recordSize);
    regs.dx = Offset(buffer);
    DosOrFail(regs, at);
    return regs.ax;
}

uint8_t UpperCase(uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
}

// The drive a path names ("C:..."), 1 for A; 0 when it names none.
uint8_t DriveOf(const ShortString& path) {
    if (path.length < 2 || path.text[1] != ':') return 0;
    uint8_t letter = UpperCase(path.text[0]);
    return letter >= 'A' && letter <= 'Z' ? static_cast<uint8_t>(letter - 'A' + 1) : 0;
}

uint8_t CurrentDrive() {
    Registers regs{};
    regs.ax = 0x1900;
    CallDos(regs);
    return static_cast<uint8_t>((regs.ax & 0xFF) + 1);
}

// The current directory of a drive (1 for A), without drive or leading
// backslash: empty at the root.
bool DirectoryOf(uint8_t drive, char* buffer, uint16_t& error) {
    Registers regs{};
    regs.ax = 0x4700;
    regs.dx = drive;
    regs.si = Offset(buffer);
    return TryDos(regs, error);
}

// DOS's own name for a file (TRUENAME), so that two spellings of one file
// are told apart from two files.
bool TrueName(const char* name, char* canonical) {
    Registers regs{};
    regs.ax = 0x6000;
    regs.si = Offset(name);
    regs.di = Offset(canonical);
    regs.es = ProgramSegment();
    uint16_t error;
    return TryDos(regs, error);
}

bool SameText(const char* a, const char* b) {
    for (; *a != '\0' || *b != '\0'; ++a, ++b) {
        if (*a != *b) return false;
    }
    return true;
}

// nameBuffer to otherNameBuffer.
bool RenameNamed(uint16_t& error) {
    Registers regs{};
    regs.ax = 0x5600;
    regs.dx = Offset(nameBuffer);
    regs.di = Offset(otherNameBuffer);
    regs.es = ProgramSegment();
    return TryDos(regs, error);
}

bool NewNameIsAnotherPlainFile() {
    Registers query{};
    query.ax = 0x4300;  // attributes
    query.dx = Offset(otherNameBuffer);
    uint16_t error;
    if (!TryDos(query, error) || (query.cx & kAttributeDirectory) != 0) return false;
    static char oldTrue[128];
    static char newTrue[128];
    return TrueName(nameBuffer, oldTrue) && TrueName(otherNameBuffer, newTrue) &&
           !SameText(oldTrue, newTrue);
}

}  // namespace

// Read only, also where DOS programs asked for reading and writing: the
// installer never writes a file it opens, and so still runs from a
// read-only medium or a read-only executable.
void OpenExisting(FileHandle& file, uint8_t recordSize, Place at) {
    Open(file, 0x3D00, recordSize, at);
}

void CreateEmpty(FileHandle& file, uint8_t recordSize, Place at) {
    Open(file, 0x3C00, recordSize, at);
}

char qem_own_name[128];

// One program at a time, no owners and no links: the archive copy is the
// installer's own by being the file it just made.
void CreateOwn(FileHandle& file, uint8_t recordSize, Place at) {
    CreateEmpty(file, recordSize, at);
    TrueName(nameBuffer, qem_own_name);
}

void OpenOwn(FileHandle& file, uint8_t recordSize, Place at) {
    OpenExisting(file, recordSize, at);
}

void CloseFile(FileHandle& file, Place at) {
    Registers regs{};
    regs.ax = 0x3E00;
    regs.bx = Handle(file);
    DosOrFail(regs, at);
    file.open = false;
}

void StampFile(FileHandle& file, const FileStamp& stamp, Place) {
    if (stamp.form != kStampDosWords || !file.open) return;
    // DOS keeps the stamp in its file table and writes it into the
    // directory at the close. A drive that refuses it (a redirector that
    // keeps no times) leaves the time of the write: the file itself is
    // whole, so that is no failure.
    Registers regs{};
    regs.ax = 0x5701;
    regs.bx = Handle(file);
    regs.cx = static_cast<uint16_t>(stamp.low);
    regs.dx = static_cast<uint16_t>(stamp.low >> 16);
    uint16_t error;
    TryDos(regs, error);
}

void ReadBlock(FileHandle& file, void* buffer, uint16_t count, Place at) {
    if (count == 0) return;
    uint16_t wanted = static_cast<uint16_t>(count * file.recordSize);
    if (Transfer(0x3F00, file, buffer, count, at) != wanted) FailStop(kErrorReadPastEnd, at);
}

uint16_t ReadBlockCounted(FileHandle& file, void* buffer, uint16_t count, Place at) {
    if (count == 0) return 0;
    uint16_t got = Transfer(0x3F00, file, buffer, count, at);
    return file.recordSize == 2 ? static_cast<uint16_t>(got >> 1) : got;
}

// A write of 0 bytes would cut the file at its position in DOS, so it is
// never passed on.
void WriteBlock(FileHandle& file, const void* buffer, uint16_t count, Place at) {
    if (count == 0) return;
    uint16_t wanted = static_cast<uint16_t>(count * file.recordSize);
    if (Transfer(0x4000, file, buffer, count, at) != wanted) FailStop(kErrorDiskWrite, at);
}

void SeekRecord(FileHandle& file, FileOffset record, Place at) {
    MovePointer(file, 0, file.recordSize == 2 ? record * 2 : record, at);
}

FileOffset FileLength(FileHandle& file, Place at) {
    int32_t bytes = ByteLength(file, at);
    return file.recordSize == 2 ? bytes >> 1 : bytes;
}

bool AtEnd(FileHandle& file, Place at) {
    int32_t length = ByteLength(file, at);
    return MovePointer(file, 1, 0, at) >= length;
}

void EraseFile(FileHandle& file, Place at) {
    NameCallOrFail(0x4100, file.name, at);
}

void EraseOwn(FileHandle& file, Place at) {
    EraseFile(file, at);
    qem_own_name[0] = '\0';
}

// DOS refuses to rename onto an existing name; a plain file there is
// erased first, but only when it is really another file, never the one
// being renamed under a second spelling.
void RenameFile(FileHandle& file, const ShortString& name, Place at) {
    ToAsciiz(file.name, nameBuffer);
    ToAsciiz(name, otherNameBuffer);
    uint16_t error;
    if (!RenameNamed(error)) {
        if (error != kErrorAccessDenied || !NewNameIsAnotherPlainFile()) FailStop(error, at);
        Registers erase{};
        erase.ax = 0x4100;
        erase.dx = Offset(otherNameBuffer);
        DosOrFail(erase, at);
        if (!RenameNamed(error)) FailStop(error, at);
    }
    AssignText(file.name, name);
}

void OwnProgramPath(ShortString& path) {
    // Behind the environment's strings and their closing zero: a count of
    // the strings that follow, then the program's full path.
    uint16_t environment = PeekWord(ProgramSegment(), 0x2C);
    uint16_t at = 0;
    while (PeekByte(environment, at) != 0 && at < 0x8000) {
        while (PeekByte(environment, at) != 0 && at < 0x8000) ++at;
        ++at;
    }
    at = static_cast<uint16_t>(at + 3);
    path.length = 0;
    for (uint8_t c; (c = PeekByte(environment, at)) != 0 && path.length < 255; ++at) {
        AppendChar(path, c);
    }
}

void CurrentDir(ShortString& path, Place at) {
    uint8_t drive = CurrentDrive();
    uint16_t error;
    if (!DirectoryOf(drive, otherNameBuffer, error)) FailStop(error, at);
    path.length = 0;
    AppendChar(path, static_cast<uint8_t>('A' + drive - 1));
    AppendText(path, ":\\");
    AppendText(path, otherNameBuffer);
}

void ChangeDir(const ShortString& path, Place at) {
    uint8_t drive = DriveOf(path);
    if (drive != 0) {
        Registers regs{};
        regs.ax = 0x0E00;
        regs.dx = static_cast<uint16_t>(drive - 1);
        CallDos(regs);
        if (CurrentDrive() != drive) FailStop(kErrorInvalidDrive, at);
        if (path.length == 2) return;
    }
    NameCallOrFail(0x3B00, path, at);
}

void EnterSubdirectory(const ShortString& name, Place at) {
    NameCallOrFail(0x3B00, name, at);
}

void MakeDir(const ShortString& path, Place at) {
    NameCallOrFail(0x3900, path, at);
}

// DOS has no links, and no release for it holds one: an entry that says it
// is one is not taken for a file or a directory.
void MakeLink(const ShortString&, const ShortString&, Place at) {
    FailStop(kErrorInvalidFunction, at);
}

void MakeDirUnchecked(const ShortString& path) {
    uint16_t error;
    NameCall(0x3900, path, 0, error);
    if (error != 0) ioResult = error;
}

uint16_t TakeIoResult() {
    uint16_t result = ioResult;
    ioResult = 0;
    return result;
}

// A bare drive or a path ending in a separator names no entry; DOS's search
// is not asked, since some DOS versions answer "C:" with the root itself.
void FindEntry(const ShortString& path, uint8_t attributeMask) {
    uint8_t last = LastChar(path);
    if (last == 0 || last == ':' || last == '\\' || last == '/') {
        searchResult = kErrorFileNotFound;
        return;
    }
    uint16_t error;
    NameCall(0x4E00, path, attributeMask, error);
    searchResult = error;
}

uint16_t SearchResult() {
    return searchResult;
}

// By the text alone, as DOS programs expand names: the drive, then that
// drive's current directory for a relative path, then "." and ".."
// resolved. A trailing backslash stays, an empty path gets one, and a root
// is always "X:\".
void ExpandPath(const ShortString& path, ShortString& expanded) {
    static ShortString work;
    work.length = 0;
    for (uint8_t i = 0; i < path.length; ++i) {
        uint8_t c = UpperCase(path.text[i]);
        AppendChar(work, c == '/' ? static_cast<uint8_t>('\\') : c);
    }
    uint8_t drive = DriveOf(work);
    uint8_t at = 0;
    if (drive != 0) {
        at = 2;
    } else {
        drive = CurrentDrive();
    }
    expanded.length = 0;
    AppendChar(expanded, static_cast<uint8_t>('A' + drive - 1));
    AppendText(expanded, ":\\");
    if (at < work.length && work.text[at] == '\\') {
        ++at;
    } else {
        uint16_t error;
        if (DirectoryOf(drive, otherNameBuffer, error) && otherNameBuffer[0] != '\0') {
            AppendText(expanded, otherNameBuffer);
            AppendChar(expanded, '\\');
        }
    }
    // `expanded` ends in a backslash here and after every component.
    while (at < work.length) {
        uint8_t start = at;
        while (at < work.length && work.text[at] != '\\') ++at;
        uint8_t length = static_cast<uint8_t>(at - start);
        if (at < work.length) ++at;
        if (length == 0 || (length == 1 && work.text[start] == '.')) continue;
        if (length == 2 && work.text[start] == '.' && work.text[start + 1] == '.') {
            if (expanded.length > 3) {
                DropLast(expanded);
                while (LastChar(expanded) != '\\') DropLast(expanded);
            }
            continue;
        }
        for (uint8_t i = 0; i < length; ++i) AppendChar(expanded, work.text[start + i]);
        AppendChar(expanded, '\\');
    }
    bool trailing = path.length == 0 || LastChar(work) == '\\';
    if (!trailing && expanded.length > 3) DropLast(expanded);
}

void CopyRecords(FileHandle& from, FileHandle& to, FileOffset count, void* buffer,
                 uint16_t bufferRecords, Place readAt, Place writeAt) {
    CopyRecordsThroughBuffer(from, to, count, buffer, bufferRecords, readAt, writeAt);
}
