// The archive copy: written once, read back later by name, in a directory
// that other users may write to. Between the two, anyone who can write that
// directory could put a file of their own at the name; so the copy is made
// private, and what is read back must be the very file that was written.
#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <string.h>
#include <unistd.h>

#include "platform/failure.h"
#include "platform/host/current_dir.h"
#include "platform/host/dos_errors.h"
#include "platform/host/failure_name.h"
#include "platform/host/host_files.h"
#include "platform/host/host_places.h"
#include "platform/host/open_files.h"

namespace {

// What the own file was at its close. The times change with every write
// and every change of its mode or links, so a file rewritten in place is
// told apart from the one that was closed as well as a file swapped in.
struct OwnFile {
    bool open;  // made and not yet closed
    int fd;
    bool closed;
    struct stat status;
};

OwnFile gOwn;

// Where the own file was made, for a failure to erase it from wherever the
// program stands by then: the directory, held from the making on, the name
// in it, and the file's identity. Forgotten once it is erased.
struct MadeOwn {
    bool standing;
    int dir;
    char leaf[256];
    dev_t device;
    ino_t inode;
};

MadeOwn gMadeOwn = {false, -1, {}, 0, 0};

// The descriptor OpenOwn gave, when it may give the file's room back;
// whether the file system gives it (-1 until asked); where the part not
// given back yet starts, and where the bytes read so far that may go end.
struct Releasing {
    int fd;
    int holes;
    off_t from;
    off_t done;
};

Releasing gReleasing = {-1, -1, 0, 0};

// Room is given back once this much may go, not after every file: one
// punch (and the checks around it) for a run of small files rather than one
// each. What waits meanwhile stays within the margin the room check adds.
constexpr off_t kGiveBackAtLeast = 256 * 1024;

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool StillTheOwnFile(const struct stat& now) {
    const struct stat& was = gOwn.status;
    return gOwn.closed && S_ISREG(now.st_mode) && now.st_dev == was.st_dev &&
           now.st_ino == was.st_ino && now.st_uid == geteuid() && now.st_nlink == 1 &&
           now.st_size == was.st_size && SameTime(now.st_mtim, was.st_mtim) &&
           SameTime(now.st_ctim, was.st_ctim);
}

void RememberMadeOwn(const HostPath& host, int fd) {
    ForgetMadeOwn();
    struct stat status;
    if (fstat(fd, &status) != 0 || host.leaf >= sizeof host.text) return;
    char parent[kHostPathCapacity];
    memcpy(parent, host.text, host.leaf);
    parent[host.leaf] = '\0';
    const char* dirPath = host.leaf == 0 ? "." : parent;
    int dir = OpenRetrying(dirPath, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    size_t length = strlen(host.text + host.leaf);
    if (length >= sizeof gMadeOwn.leaf) {
        close(dir);
        return;
    }
    gMadeOwn.standing = true;
    gMadeOwn.dir = dir;
    memcpy(gMadeOwn.leaf, host.text + host.leaf, length + 1);
    gMadeOwn.device = status.st_dev;
    gMadeOwn.inode = status.st_ino;
}

// Whether what stands at the name now is still the file that was made:
// the same file, the user's, with no other name. Its contents may have
// changed (only its owner can change them), but nobody else's file is
// ever erased in its place.
bool MadeOwnStillThere() {
    struct stat named;
    return fstatat(gMadeOwn.dir, gMadeOwn.leaf, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(named.st_mode) && named.st_dev == gMadeOwn.device &&
           named.st_ino == gMadeOwn.inode && named.st_uid == geteuid() && named.st_nlink == 1;
}

int32_t RoundUp(int64_t bytes, int64_t block) {
    return static_cast<int32_t>((bytes + block - 1) / block * block);
}

int64_t Block() {
    return gOwn.status.st_blksize >= 512 ? gOwn.status.st_blksize : 4096;
}

// Gives back [start, start + length) of the file on `fd`, which must still
// be the own file as it was after the last change the program made: a file
// changed by anyone else since is refused with 5. What the punch changes
// (its times, its blocks) is what is insisted on from then on.
bool Punch(int fd, off_t start, off_t length, Place at) {
    struct stat before;
    if (fstat(fd, &before) != 0 || !StillTheOwnFile(before)) FailStop(kErrorAccessDenied, at);
    if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, start, length) != 0) {
        return false;
    }
    struct stat after;
    if (fstat(fd, &after) == 0) gOwn.status = after;
    return true;
}

// Gives back the whole blocks from where the part not given back starts up
// to `upTo`: the block the span starts in may hold a kept link's text, the
// one it ends in bytes still to be read.
void GiveBackUpTo(int fd, off_t upTo, Place at) {
    const int64_t block = Block();
    const int64_t start = (static_cast<int64_t>(gReleasing.from) + block - 1) / block * block;
    const int64_t end = static_cast<int64_t>(upTo) / block * block;
    if (end <= start) return;
    // A file system that stops giving room back midway keeps the rest.
    if (!Punch(fd, static_cast<off_t>(start), static_cast<off_t>(end - start), at)) {
        gReleasing.holes = 0;
        return;
    }
    gReleasing.from = static_cast<off_t>(end);
}

}  // namespace

void ForgetMadeOwn() {
    if (gMadeOwn.dir >= 0) close(gMadeOwn.dir);
    gMadeOwn = {false, -1, {}, 0, 0};
}

void DiscardOwnFile() {
    if (!gMadeOwn.standing) return;
    if (MadeOwnStillThere()) unlinkat(gMadeOwn.dir, gMadeOwn.leaf, 0);
    ForgetMadeOwn();
}

void CreateOwn(FileHandle& file, uint8_t recordSize, Place at) {
    NoteNamed(file.name, kNamedFile, "making", at);
    HostPath host;
    ResolveNamed(file.name, host, at);
    if (host.exists) {
        // A copy an earlier run of this user left behind goes; anything else
        // at the name is not ours to replace or write into.
        struct stat status;
        if (lstat(host.text, &status) != 0) FailStop(DosErrorFor(errno), at);
        if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
            FailStop(kErrorAccessDenied, at);
        }
        if (unlink(host.text) != 0) FailStop(DosErrorFor(errno), at);
        if (host.inCurrentDir) NoteNameGoneFromCurrentDir(host.text + host.leaf);
    }
    // Made new, so that nothing anyone put at the name is ever opened, and
    // readable by its owner alone, so that nobody else can change it.
    int fd = OpenRetrying(host.text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Something came to the name since it was looked at.
        FailStop(errno == EEXIST ? kErrorAccessDenied : DosErrorFor(errno), at);
    }
    NoteMadeName(host);
    RememberMadeOwn(host, fd);
    Keep(file, fd, O_WRONLY, nullptr, recordSize, at);
    gOwn = {true, fd, false, {}};
}

void NoteOwnFileClosing(int fd) {
    if (!gOwn.open || gOwn.fd != fd) return;
    gOwn.open = false;
    gOwn.closed = fstat(fd, &gOwn.status) == 0;
}

void OpenOwn(FileHandle& file, uint8_t recordSize, Place at) {
    HostPath host;
    ResolveToReopen(file, host, at);
    // Open for writing too where it may be, so that the room of what has
    // been read can be given back through this very descriptor; it is
    // still only read.
    bool writable = true;
    int fd = OpenRetrying(host.text, O_RDWR | kReopenFlags);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY || errno == EPERM)) {
        writable = false;
        fd = OpenRetrying(host.text, O_RDONLY | kReopenFlags);
    }
    if (fd < 0) FailReopen(at);
    struct stat status;
    if (fstat(fd, &status) != 0 || !StillTheOwnFile(status)) {
        close(fd);
        FailStop(kErrorAccessDenied, at);
    }
    Keep(file, fd, O_RDONLY, &status, recordSize, at);
    gReleasing = {writable ? fd : -1, -1, 0, 0};
}

bool CanGiveBack(FileHandle& file) {
    if (!file.open || gReleasing.fd < 0 || gReleasing.fd != file.native) return false;
    if (gReleasing.holes < 0) {
        // Asked past the end, where a hole takes nothing from the file.
        const int64_t block = Block();
        const off_t end = RoundUp(gOwn.status.st_size, block);
        gReleasing.holes = Punch(file.native, end, static_cast<off_t>(block), kAtOwnFileRelease);
    }
    return gReleasing.holes == 1;
}

void GiveBackRead(FileHandle& file, bool keep, Place at) {
    if (!file.open || file.native != gReleasing.fd) return;
    const off_t read = KeptPosition(file.native);
    if (keep) {
        // What may go before the kept bytes goes now; they stay.
        if (gReleasing.done > gReleasing.from && CanGiveBack(file)) {
            GiveBackUpTo(file.native, gReleasing.done, at);
        }
        gReleasing.from = read;
        gReleasing.done = read;
        return;
    }
    gReleasing.done = read;
    if (!CanGiveBack(file)) {
        gReleasing.from = read;
        return;
    }
    if (read - gReleasing.from >= kGiveBackAtLeast) GiveBackUpTo(file.native, read, at);
}

void EraseOwn(FileHandle& file, Place at) {
    NoteNamed(file.name, kNamedFile, "erasing", at);
    if (file.open) FlushKept(file.native, at);
    HostPath host;
    ResolveNamed(file.name, host, at);
    if (!host.exists) FailStop(kErrorFileNotFound, at);
    struct stat status;
    if (lstat(host.text, &status) != 0) FailStop(DosErrorFor(errno), at);
    if (!StillTheOwnFile(status)) FailStop(kErrorAccessDenied, at);
    if (unlink(host.text) != 0) FailStop(DosErrorFor(errno), at);
    ForgetMadeOwn();
    gReleasing = {-1, -1, 0, 0};
}
