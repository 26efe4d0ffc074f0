// The DOS file and directory services over the host's file system. Every
// name goes through ResolvePath (paths.h); every host error becomes a DOS
// number through dos_errors.h. Nothing here takes memory from the heap.
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/failure.h"
#include "platform/host/current_dir.h"
#include "platform/host/dos_errors.h"
#include "platform/host/open_files.h"
#include "platform/host/paths.h"

namespace {

constexpr uint8_t kAttributeReadOnly = 0x01;
constexpr uint8_t kAttributeHidden = 0x02;
constexpr uint8_t kAttributeSystem = 0x04;

uint16_t gIoResult;
uint16_t gSearchResult;

int ModeOf(const FileHandle& file) {
    return KeptMode(file.native);
}

// A handle opened again while open is closed first; what it still had to
// write is written, or the open fails where the write did.
void CloseIfOpen(FileHandle& file, Place at) {
    if (file.open) {
        FlushAndForget(file.native, at);
        close(file.native);
    }
    file.open = false;
    file.native = -1;
}

void RequireOpen(const FileHandle& file, Place at) {
    if (!file.open) FailStop(kErrorFileNotOpen, at);
}

// A file is open for reading (OpenExisting) or for writing (CreateEmpty);
// the other direction is refused as DOS refuses it on a handle of the wrong
// mode.
void RequireMode(const FileHandle& file, int mode, Place at) {
    RequireOpen(file, at);
    if (ModeOf(file) != mode) FailStop(kErrorAccessDenied, at);
}

// The host path of a name that must end in a name of its own: a root, "."
// or ".." name a directory, which is no file to open, make or erase.
void ResolveNamed(const ShortString& name, HostPath& host, Place at) {
    uint16_t error = ResolvePath(name, host);
    if (error != 0) FailStop(error, at);
    if (!host.named) FailStop(kErrorAccessDenied, at);
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// What the layer keeps of the current directory's names follows a name it
// made there; a name made anywhere else makes it forget them.
void NoteMadeName(const HostPath& host) {
    if (host.inCurrentDir) {
        NoteNameInCurrentDir(host.text + host.leaf);
    } else {
        ForgetDirectoryNames();
    }
}

// A descriptor the layer keeps no record of could not be read or written
// through it: refused as DOS refuses a handle beyond its table.
void Keep(FileHandle& file, int fd, int mode, const struct stat* status, uint8_t recordSize,
          Place at) {
    if (!KeepOpenFile(fd, mode, status)) {
        close(fd);
        FailStop(kErrorTooManyOpenFiles, at);
    }
    file.native = fd;
    file.open = true;
    file.recordSize = recordSize;
}

uint16_t MakeDirectory(const ShortString& path) {
    HostPath host;
    uint16_t error = ResolvePath(path, host);
    if (error != 0) return error;
    // A name already there, in any case, is refused as DOS refuses it; so
    // is a root or the current directory, which always exist.
    if (!host.named || host.exists) return kErrorAccessDenied;
    if (mkdir(host.text, 0777) != 0) return DosPathErrorFor(errno);
    NoteMadeName(host);
    NoteMadeDirectory(host.text);
    return 0;
}

// The DOS attributes of a host entry. Names starting with "." are hidden, as
// the host's own tools keep them out of sight; nothing is a system file.
uint8_t AttributesOf(const HostPath& host) {
    uint8_t attributes = 0;
    struct stat status;
    if (stat(host.text, &status) == 0 && S_ISDIR(status.st_mode)) {
        attributes |= kAttributeDirectory;
    }
    if (host.text[host.leaf] == '.') attributes |= kAttributeHidden;
    if (access(host.text, W_OK) != 0) attributes |= kAttributeReadOnly;
    return attributes;
}

uint16_t Search(const ShortString& path, uint8_t attributeMask) {
    HostPath host;
    uint16_t error = ResolvePath(path, host);
    if (error != 0) return error;
    // A root has no entry of its own, and "." and ".." are not looked for.
    if (!host.named || !host.exists) return kErrorFileNotFound;
    // Plain and read-only entries are always found; hidden, system and
    // directory entries only when the mask asks for them.
    uint8_t special =
        AttributesOf(host) & (kAttributeHidden | kAttributeSystem | kAttributeDirectory);
    if ((special & ~attributeMask) != 0) return kErrorNoMoreEntries;
    return 0;
}

}  // namespace

void BindFile(FileHandle& file, const ShortString& name) {
    AssignText(file.name, name);
    file.recordSize = 1;
    file.open = false;
    file.native = -1;
}

void BindFile(FileHandle& file, const char* name) {
    AssignText(file.name, name);
    file.recordSize = 1;
    file.open = false;
    file.native = -1;
}

void OpenExisting(FileHandle& file, uint8_t recordSize, Place at) {
    CloseIfOpen(file, at);
    HostPath host;
    ResolveNamed(file.name, host, at);
    if (!host.exists) FailStop(kErrorFileNotFound, at);
    // For reading only: the installer reads what it opens this way, and so
    // its own executable opens, although a running program can never be
    // opened for writing, as does one on a read-only medium.
    int fd = OpenRetrying(host.text, O_RDONLY | O_CLOEXEC);
    if (fd < 0) FailStop(DosErrorFor(errno), at);
    struct stat status;
    if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        close(fd);
        FailStop(kErrorAccessDenied, at);
    }
    Keep(file, fd, O_RDONLY, &status, recordSize, at);
}

void CreateEmpty(FileHandle& file, uint8_t recordSize, Place at) {
    CloseIfOpen(file, at);
    HostPath host;
    ResolveNamed(file.name, host, at);
    if (!host.exists) {
        // Nothing at the name, in any case: the file is made new, which
        // nothing can stand in the way of unless it came meanwhile.
        int fd =
            OpenRetrying(host.text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            NoteMadeName(host);
            Keep(file, fd, O_WRONLY, nullptr, recordSize, at);
            return;
        }
        if (errno != EEXIST) FailStop(DosErrorFor(errno), at);
        ForgetDirectoryNames();
        ResolveNamed(file.name, host, at);
    }
    // An open handle of the file about to be cut writes what it holds first,
    // as it would have written it already without a buffer.
    FlushAllKept(at);
    // A named pipe standing at the name is refused as a directory is: it
    // would hold the open, or later a write, until some other program read
    // from it. O_NONBLOCK keeps the open itself from waiting.
    constexpr int kCreate = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = OpenRetrying(host.text, kCreate, 0666);
    struct stat status;
    if (fd < 0 && errno == ELOOP && lstat(host.text, &status) == 0 && S_ISLNK(status.st_mode)) {
        // A symbolic link stands at the name. The new file takes its place
        // rather than being written through it to wherever it points; the
        // second open insists on a name nobody has put back meanwhile.
        if (unlink(host.text) != 0) FailStop(DosErrorFor(errno), at);
        fd = OpenRetrying(host.text, kCreate | O_EXCL, 0666);
    }
    if (fd < 0) {
        int error = errno;
        if (error == ENXIO && lstat(host.text, &status) == 0 && S_ISFIFO(status.st_mode)) {
            FailStop(kErrorAccessDenied, at);  // a pipe with no reader
        }
        FailStop(DosErrorFor(error), at);
    }
    if (fstat(fd, &status) != 0 || S_ISFIFO(status.st_mode)) {
        close(fd);
        FailStop(kErrorAccessDenied, at);
    }
    // O_NONBLOCK has no effect on a regular file (open(2)); only a device
    // would answer writes differently with it, and loses it here.
    if (!S_ISREG(status.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!host.exists) NoteMadeName(host);
    Keep(file, fd, O_WRONLY, &status, recordSize, at);
}

void CloseFile(FileHandle& file, Place at) {
    RequireOpen(file, at);
    FlushAndForget(file.native, at);
    int result = close(file.native);
    int error = errno;
    file.open = false;
    file.native = -1;
    // A close cut short by a signal has still closed: trying again could
    // close another file's descriptor.
    if (result != 0 && error != EINTR) FailStop(DosErrorFor(error), at);
}

void ReadBlock(FileHandle& file, void* buffer, uint16_t count, Place at) {
    RequireMode(file, O_RDONLY, at);
    size_t wanted = static_cast<size_t>(count) * file.recordSize;
    if (ReadKept(file.native, buffer, wanted, at) < wanted) FailStop(kErrorReadPastEnd, at);
}

uint16_t ReadBlockCounted(FileHandle& file, void* buffer, uint16_t count, Place at) {
    RequireMode(file, O_RDONLY, at);
    size_t got = ReadKept(file.native, buffer, static_cast<size_t>(count) * file.recordSize, at);
    return static_cast<uint16_t>(got / file.recordSize);
}

void WriteBlock(FileHandle& file, const void* buffer, uint16_t count, Place at) {
    RequireMode(file, O_WRONLY, at);
    WriteKept(file.native, buffer, static_cast<size_t>(count) * file.recordSize, at);
}

void SeekRecord(FileHandle& file, int32_t record, Place at) {
    RequireOpen(file, at);
    if (record < 0) FailStop(DosErrorFor(EINVAL), at);  // as a seek before the start
    SeekKept(file.native, static_cast<off_t>(record) * file.recordSize, at);
}

int32_t FileLength(FileHandle& file, Place at) {
    RequireOpen(file, at);
    off_t records = KeptLength(file.native, at) / file.recordSize;
    // Beyond what a 32-bit count holds the file cannot be read to its end
    // by anything above: it fails as a read past the end would.
    if (records > INT32_MAX) FailStop(kErrorReadPastEnd, at);
    return static_cast<int32_t>(records);
}

bool AtEnd(FileHandle& file, Place at) {
    RequireOpen(file, at);
    return KeptPosition(file.native) >= KeptLength(file.native, at);
}

void EraseFile(FileHandle& file, Place at) {
    if (file.open) FlushKept(file.native, at);
    HostPath host;
    ResolveNamed(file.name, host, at);
    if (!host.exists) FailStop(kErrorFileNotFound, at);
    if (unlink(host.text) != 0) FailStop(DosErrorFor(errno), at);
    if (host.inCurrentDir) NoteNameGoneFromCurrentDir(host.text + host.leaf);
}

void RenameFile(FileHandle& file, const ShortString& name, Place at) {
    if (file.open) FlushKept(file.native, at);
    HostPath from;
    ResolveNamed(file.name, from, at);
    if (!from.exists) FailStop(kErrorFileNotFound, at);
    HostPath to;
    ResolveNamed(name, to, at);
    if (to.exists) {
        struct stat source, target;
        if (lstat(from.text, &source) != 0 || lstat(to.text, &target) != 0) {
            FailStop(DosErrorFor(errno), at);
        }
        if (S_ISDIR(target.st_mode)) FailStop(kErrorAccessDenied, at);
        if (source.st_dev == target.st_dev && source.st_ino == target.st_ino) {
            if (strcmp(from.text, to.text) == 0) {
                // The same entry under another case of its name: it takes
                // the spelling given.
                memcpy(to.text + to.leaf, to.spelled, strlen(to.spelled) + 1);
            } else {
                // Two host names of one file (a hard link): renaming one onto
                // the other would leave both, so the old name just goes.
                if (unlink(from.text) != 0) FailStop(DosErrorFor(errno), at);
                AssignText(file.name, name);
                return;
            }
        }
    }
    // rename(2) replaces a plain file at the new name, and a symbolic link
    // there itself, never what it points to.
    if (rename(from.text, to.text) != 0) FailStop(DosErrorFor(errno), at);
    // A directory renamed may be on the way to the current one.
    ForgetCurrentDirText();
    if (from.inCurrentDir) NoteNameGoneFromCurrentDir(from.text + from.leaf);
    NoteMadeName(to);
    AssignText(file.name, name);
}

void OwnProgramPath(ShortString& path) {
    char target[kHostPathCapacity];
    ssize_t n = readlink("/proc/self/exe", target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        if (DosFormOf(target, path)) return;
    }
    // A name DOS cannot write (too long, a character CP437 lacks, a file
    // deleted since it started): this name reaches the running executable
    // through the host's own link to it.
    AssignText(path, "C:\\PROC\\SELF\\EXE");
}

void CurrentDir(ShortString& path, Place at) {
    uint16_t error = 0;
    if (!KeptCurrentDir(path, error)) {
        char current[kHostPathCapacity];
        if (getcwd(current, sizeof current) == nullptr) {
            error = DosPathErrorFor(errno);
        } else if (!DosFormOf(current, path)) {
            // A name that cannot be written in DOS form could not be made
            // current again by that text.
            error = kErrorPathNotFound;
        }
        KeepCurrentDir(path, error);
    }
    if (error != 0) FailStop(error, at);
}

void ChangeDir(const ShortString& path, Place at) {
    HostPath host;
    uint16_t error = ResolvePath(path, host);
    if (error != 0) FailStop(error, at);
    if (!host.exists) FailStop(kErrorPathNotFound, at);
    NoteChangeOfDirectory();
    if (chdir(host.text) != 0) FailStop(DosPathErrorFor(errno), at);
}

void MakeDir(const ShortString& path, Place at) {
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
