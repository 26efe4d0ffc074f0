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
#include "platform/host/failure_name.h"
#include "platform/host/host_files.h"
#include "platform/host/made_files.h"
#include "platform/host/open_files.h"
#include "platform/host/paths.h"

namespace {

constexpr uint8_t kAttributeReadOnly = 0x01;
constexpr uint8_t kAttributeHidden = 0x02;
constexpr uint8_t kAttributeSystem = 0x04;

uint16_t gIoResult;
uint16_t gLastUnchecked;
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

// The directory a symbolic link at `host` leads to, opened, when the link
// is the user's own: the link itself is opened and its owner and text are
// taken from that one open, so that no link swapped in meanwhile is
// followed instead. -1 with errno set when it is no link (ENOTDIR) or
// leads nowhere; another user's link stops the program with 5.
int OpenOwnLinkTarget(const HostPath& host, Place at) {
    int link = OpenRetrying(host.text, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0) return -1;
    struct stat status;
    if (fstat(link, &status) != 0 || !S_ISLNK(status.st_mode)) {
        close(link);
        errno = ENOTDIR;
        return -1;
    }
    if (status.st_uid != geteuid()) {
        close(link);
        FailStop(kErrorAccessDenied, at);
    }
    char target[kHostPathCapacity];
    ssize_t n = readlinkat(link, "", target, sizeof target - 1);
    close(link);
    if (n <= 0) return -1;
    target[n] = '\0';
    // A relative target is taken from the link's own directory.
    char parent[kHostPathCapacity];
    memcpy(parent, host.text, host.leaf);
    parent[host.leaf] = '\0';
    int dir = OpenRetrying(host.leaf == 0 ? "." : parent, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    int fd;
    do {
        fd = openat(dir, target, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    int error = errno;
    close(dir);
    errno = error;
    return fd;
}

uint16_t MakeDirectory(const ShortString& path) {
    HostPath host;
    uint16_t error = ResolvePath(path, host);
    if (error != 0) return error;
    // A name already there, in any case, is refused as DOS refuses it; so
    // is a root or the current directory, which always exist.
    if (!host.named || host.exists) return kErrorAccessDenied;
    // As a release's files: others may read and enter it, not write in it.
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

void ResolveNamed(const ShortString& name, HostPath& host, Place at) {
    uint16_t error = ResolvePath(name, host);
    if (error != 0) FailStop(error, at);
    if (!host.named) FailStop(kErrorAccessDenied, at);
}

void ResolveToReopen(FileHandle& file, HostPath& host, Place at) {
    if (file.open) CloseFile(file, at);
    NoteNamed(file.name, kNamedFile, "opening", at);
    ResolveNamed(file.name, host, at);
    if (!host.exists) FailStop(kErrorFileNotFound, at);
}

void FailReopen(Place at) {
    FailStop(errno == ELOOP ? kErrorAccessDenied : DosErrorFor(errno), at);
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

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

void OpenExisting(FileHandle& file, uint8_t recordSize, Place at) {
    NoteNamed(file.name, kNamedFile, "opening", at);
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
    NoteNamed(file.name, kNamedFile, "making", at);
    CloseIfOpen(file, at);
    HostPath host;
    uint16_t error = ResolvePathToMake(file.name, host);
    if (error != 0) FailStop(error, at);
    if (!host.named) FailStop(kErrorAccessDenied, at);
    if (!host.exists) {
        // Nothing at the name, in any case: the file is made new, which
        // nothing can stand in the way of unless it came meanwhile. The
        // create is the look at the name: O_EXCL and O_NOFOLLOW refuse
        // whatever is there, a link, a pipe or a directory too.
        int fd = MakeNewFile(host.text);
        if (fd >= 0) {
            NoteMadeName(host);
            Keep(file, fd, O_WRONLY, nullptr, recordSize, at);
            return;
        }
        if (errno != EEXIST) FailStop(DosErrorFor(errno), at);
        // Something came by that very name, which the kept names did not
        // hold: looked up again, the look notes it. After a look that found
        // nothing, the names themselves are not to be trusted.
        if (!host.unlooked) ForgetDirectoryNames();
        ResolveNamed(file.name, host, at);
    }
    struct stat status;
    if (lstat(host.text, &status) != 0) FailStop(DosErrorFor(errno), at);
    // A directory is no file to write, and a named pipe would hold the
    // open, or later a write, until some other program read from it.
    if (S_ISDIR(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
        FailStop(kErrorAccessDenied, at);
    }
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
        // A device is written as it stands: it cannot be replaced by a file.
        int fd = OpenRetrying(host.text, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || fstat(fd, &status) != 0 ||
            !(S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))) {
            if (fd >= 0) close(fd);
            FailStop(kErrorAccessDenied, at);
        }
        Keep(file, fd, O_WRONLY, &status, recordSize, at);
        return;
    }
    if (S_ISREG(status.st_mode)) {
        // The old file is never written, but a file the user may not write
        // is refused as DOS refuses a read-only file: asked of the file
        // itself, which knows every rule that applies to it.
        int probe = OpenRetrying(host.text, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0 && errno != ELOOP) {
            FailStop(errno == ENXIO ? kErrorAccessDenied : DosErrorFor(errno), at);
        }
        if (probe >= 0) close(probe);
    }
    // A regular file or a symbolic link: the new file is made beside it and
    // takes its place at the close, never written through the link or into
    // the old file, which other names may share.
    char temporary[256];
    int fd = MakeReplacement(host.text, host.leaf, host.inCurrentDir, temporary);
    if (fd < 0) FailStop(DosErrorFor(errno), at);
    if (host.inCurrentDir) NoteNameInCurrentDir(temporary);
    Keep(file, fd, O_WRONLY, nullptr, recordSize, at);
}

void CloseFile(FileHandle& file, Place at) {
    NoteNamedHandle(file, "closing", at);
    RequireOpen(file, at);
    FlushAndForget(file.native, at);
    // After the last write, which would move the time on again.
    ApplyMadeFileStamp(file.native, at);
    NoteOwnFileClosing(file.native);
    NoteMadeFileClosing(file.native);
    int fd = file.native;
    int result = close(fd);
    int error = errno;
    file.open = false;
    file.native = -1;
    // A close cut short by a signal has still closed: trying again could
    // close another file's descriptor.
    if (result != 0 && error != EINTR) FailStop(DosErrorFor(error), at);
    FinishMadeFile(fd, at);
}

void StampFile(FileHandle& file, const FileStamp& stamp, Place at) {
    NoteNamedHandle(file, "setting the mode and time of", at);
    RequireMode(file, O_WRONLY, at);
    if (stamp.form == kStampNone) return;
    // Never setuid, setgid or sticky, whatever the release's files were.
    const mode_t bits = (stamp.permissions & kPermissionsKept) != 0 ? (stamp.permissions & 0777)
                        : stamp.executable                          ? 0755
                                                                    : 0644;
    const mode_t mode = bits & ~CreationMask();
    struct timespec modified = {0, 0};
    if (stamp.form == kStampSeconds) {
        modified.tv_sec = static_cast<time_t>(
            static_cast<int64_t>((static_cast<uint64_t>(stamp.high) << 32) | stamp.low));
    }
    StampMadeFile(file.native, mode, stamp.form == kStampSeconds ? &modified : nullptr);
}

void ReadBlock(FileHandle& file, void* buffer, uint16_t count, Place at) {
    NoteNamedHandle(file, "reading", at);
    RequireMode(file, O_RDONLY, at);
    size_t wanted = static_cast<size_t>(count) * file.recordSize;
    if (ReadKept(file.native, buffer, wanted, at) < wanted) FailStop(kErrorReadPastEnd, at);
}

uint16_t ReadBlockCounted(FileHandle& file, void* buffer, uint16_t count, Place at) {
    NoteNamedHandle(file, "reading", at);
    RequireMode(file, O_RDONLY, at);
    size_t got = ReadKept(file.native, buffer, static_cast<size_t>(count) * file.recordSize, at);
    return static_cast<uint16_t>(got / file.recordSize);
}

void WriteBlock(FileHandle& file, const void* buffer, uint16_t count, Place at) {
    NoteNamedHandle(file, "writing", at);
    RequireMode(file, O_WRONLY, at);
    WriteKept(file.native, buffer, static_cast<size_t>(count) * file.recordSize, at);
}

void CopyRecords(FileHandle& from, FileHandle& to, FileOffset count, void* buffer,
                 uint16_t bufferRecords, Place readAt, Place writeAt) {
    RequireMode(from, O_RDONLY, readAt);
    RequireMode(to, O_WRONLY, writeAt);
    // Bytes alone: the kernel may stop inside a larger record. What the
    // kernel's copy can fail at is the write (a full disk); the buffer's
    // reads and writes note their own files.
    NoteNamedHandle(to, "writing", writeAt);
    if (count > 0 && from.recordSize == 1 && to.recordSize == 1) {
        count -= static_cast<FileOffset>(
            CopyKept(from.native, to.native, static_cast<size_t>(count), readAt, writeAt));
    }
    CopyRecordsThroughBuffer(from, to, count, buffer, bufferRecords, readAt, writeAt);
}

void SeekRecord(FileHandle& file, FileOffset record, Place at) {
    NoteNamedHandle(file, "reading", at);
    RequireOpen(file, at);
    if (record < 0) FailStop(DosErrorFor(EINVAL), at);  // as a seek before the start
    SeekKept(file.native, static_cast<off_t>(record) * file.recordSize, at);
}

FileOffset FileLength(FileHandle& file, Place at) {
    NoteNamedHandle(file, "reading", at);
    RequireOpen(file, at);
    return static_cast<FileOffset>(KeptLength(file.native, at) / file.recordSize);
}

bool AtEnd(FileHandle& file, Place at) {
    NoteNamedHandle(file, "reading", at);
    RequireOpen(file, at);
    return KeptPosition(file.native) >= KeptLength(file.native, at);
}

void EraseFile(FileHandle& file, Place at) {
    NoteNamed(file.name, kNamedFile, "erasing", at);
    if (file.open) FlushKept(file.native, at);
    HostPath host;
    ResolveNamed(file.name, host, at);
    if (!host.exists) FailStop(kErrorFileNotFound, at);
    if (unlink(host.text) != 0) FailStop(DosErrorFor(errno), at);
    if (host.inCurrentDir) NoteNameGoneFromCurrentDir(host.text + host.leaf);
}

void RenameFile(FileHandle& file, const ShortString& name, Place at) {
    NoteNamed(file.name, kNamedFile, "renaming", at);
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

namespace {

// An emulator answers for the running program's link with the name it was
// started by, relative when that was (qemu's user mode): the file at that
// name from the start directory, which is still current here, named as the
// kernel names what a descriptor is open on. False when it cannot be named.
bool TakeAbsolute(char* target, size_t capacity) {
    if (target[0] == '/') return true;
    int fd = open(target, O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    char link[32];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, capacity - 1);
    close(fd);
    if (n <= 0) return false;
    target[n] = '\0';
    return target[0] == '/';
}

}  // namespace

void OwnProgramPath(ShortString& path) {
    char target[kHostPathCapacity];
    ssize_t n = readlink("/proc/self/exe", target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        if (TakeAbsolute(target, sizeof target) && DosFormOf(target, path)) return;
    }
    // A name DOS cannot write (too long, a character CP437 lacks, a file
    // deleted since it started): this name reaches the running executable
    // through the host's own link to it.
    AssignText(path, "C:\\PROC\\SELF\\EXE");
}

void CurrentDir(ShortString& path, Place at) {
    NoteNamedHostPath(".", kNamedDirectory, "naming the current directory", at);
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
    NoteNamed(path, kNamedDirectory, "entering the directory", at);
    HostPath host;
    uint16_t error = ResolvePath(path, host);
    if (error != 0) FailStop(error, at);
    if (!host.exists) FailStop(kErrorPathNotFound, at);
    NoteChangeOfDirectory();
    if (chdir(host.text) != 0) FailStop(DosPathErrorFor(errno), at);
}

void EnterSubdirectory(const ShortString& name, Place at) {
    NoteNamed(name, kNamedDirectory, "entering the directory", at);
    HostPath host;
    uint16_t error = ResolvePath(name, host);
    if (error != 0) FailStop(error, at);
    if (!host.exists) FailStop(kErrorPathNotFound, at);
    int fd = OpenRetrying(host.text, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) fd = OpenOwnLinkTarget(host, at);
    if (fd < 0) FailStop(DosPathErrorFor(errno), at);
    // Before anything is written into it, whichever way it was reached.
    RequireEnterable(fd, host.text, at);
    NoteChangeOfDirectory();
    int result = fchdir(fd);
    int failure = errno;
    close(fd);
    if (result != 0) FailStop(DosPathErrorFor(failure), at);
}

void MakeDir(const ShortString& path, Place at) {
    NoteNamed(path, kNamedDirectory, "making the directory", at);
    uint16_t error = MakeDirectory(path);
    if (error != 0) FailStop(error, at);
}

void MakeDirUnchecked(const ShortString& path) {
    uint16_t error = MakeDirectory(path);
    if (error != 0) gIoResult = error;
    gLastUnchecked = error;
}

uint16_t LastUncheckedFailure() {
    return gLastUnchecked;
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
