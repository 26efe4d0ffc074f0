// The archive copy: written once, read back later by name, in a directory
// that other users may write to. Between the two, anyone who can write that
// directory could put a file of their own at the name; so the copy is made
// private, and what is read back must be the very file that was written.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/failure.h"
#include "platform/host/current_dir.h"
#include "platform/host/dos_errors.h"
#include "platform/host/failure_name.h"
#include "platform/host/host_files.h"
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

}  // namespace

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
    Keep(file, fd, O_WRONLY, nullptr, recordSize, at);
    gOwn = {true, fd, false, {}};
}

void NoteOwnFileClosing(int fd) {
    if (!gOwn.open || gOwn.fd != fd) return;
    gOwn.open = false;
    gOwn.closed = fstat(fd, &gOwn.status) == 0;
}

void OpenOwn(FileHandle& file, uint8_t recordSize, Place at) {
    if (file.open) CloseFile(file, at);
    NoteNamed(file.name, kNamedFile, "opening", at);
    HostPath host;
    ResolveNamed(file.name, host, at);
    if (!host.exists) FailStop(kErrorFileNotFound, at);
    // Without following a link or waiting on a pipe: either would be
    // something other than the file that was made.
    int fd = OpenRetrying(host.text, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) FailStop(errno == ELOOP ? kErrorAccessDenied : DosErrorFor(errno), at);
    struct stat status;
    if (fstat(fd, &status) != 0 || !StillTheOwnFile(status)) {
        close(fd);
        FailStop(kErrorAccessDenied, at);
    }
    Keep(file, fd, O_RDONLY, &status, recordSize, at);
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
}
