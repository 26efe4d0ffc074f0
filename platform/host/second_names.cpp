// Second names (hard links) of the release's files. A first name is known
// by what the file made under it is, its device and inode, kept at its
// close; a second name is made from a descriptor of what stands at the
// first name then, and only while that is the very file: anything put at
// the first name meanwhile is refused, never given a name in the release.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "installer/hard_link_format.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/host/current_dir.h"
#include "platform/host/dos_errors.h"
#include "platform/host/failure_name.h"
#include "platform/host/host_files.h"
#include "platform/host/paths.h"
#include "platform/host/real_walk.h"

namespace {

constexpr uint16_t kSlots = hard_link_format::kMostFirstNames;

dev_t gDevice[kSlots];
ino_t gInode[kSlots];
bool gKept[kSlots];
unsigned gSecondsMade;

// Another name for the file open (O_PATH) on `fd`. Linking a descriptor
// takes a privilege that the superuser has; anyone may link it through
// /proc, which names that very file too.
int LinkDescriptor(int fd, const char* path) {
    if (linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return -1;
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, proc, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}

// The first name's file, opened from the held destination through real
// directories only; the program is back in the directory it was in.
int OpenFirstName(const ShortString& firstPath, uint16_t slot, Place at) {
    int here;
    do {
        here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (here < 0 && errno == EINTR);
    if (here < 0) FailStop(DosPathErrorFor(errno), at);
    EnterDestination(at);
    HostPath first;
    ResolveNamed(firstPath, first, at);
    const int fd = first.exists ? OpenWithoutLinks(first.text, O_PATH, at) : -1;
    struct stat status;
    const bool same = fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                      status.st_dev == gDevice[slot] && status.st_ino == gInode[slot];
    NoteChangeOfDirectory();
    const int back = fchdir(here);
    const int error = errno;
    close(here);
    if (back != 0) {
        if (fd >= 0) close(fd);
        FailStop(DosPathErrorFor(error), at);
    }
    if (!same) {
        if (fd >= 0) close(fd);
        FailStop(kErrorAccessDenied, at);
    }
    return fd;
}

}  // namespace

void KeepFirstName(uint16_t slot) {
    if (slot < kSlots) gKept[slot] = LastMadeFile(gDevice[slot], gInode[slot]);
}

void MakeSecondName(const ShortString& firstPath, uint16_t slot, const ShortString& name,
                    Place at) {
    if (slot >= kSlots || !gKept[slot]) FailStop(kErrorAccessDenied, at);
    const int fd = OpenFirstName(firstPath, slot, at);
    NoteNamed(name, kNamedFile, "making", at);
    HostPath host;
    const uint16_t error = ResolvePathToMake(name, host);
    if (error != 0 || !host.named) {
        close(fd);
        FailStop(error != 0 ? error : kErrorAccessDenied, at);
    }
    if (!host.exists) {
        if (LinkDescriptor(fd, host.text) == 0) {
            close(fd);
            NoteMadeName(host);
            return;
        }
        if (errno != EEXIST) {
            const int failure = errno;
            close(fd);
            FailStop(DosErrorFor(failure), at);
        }
        if (!host.unlooked) ForgetDirectoryNames();
        ResolveNamed(name, host, at);
    }
    // What stands at the name: the very file already (an earlier install's
    // second name of a file since replaced is not), a link, or a plain file
    // the user may write, which the new name replaces as a new file would.
    struct stat made;
    struct stat status;
    if (fstat(fd, &made) != 0 || lstat(host.text, &status) != 0) {
        const int failure = errno;
        close(fd);
        FailStop(DosErrorFor(failure), at);
    }
    if (status.st_dev == made.st_dev && status.st_ino == made.st_ino) {
        close(fd);
        return;
    }
    bool replaceable = S_ISLNK(status.st_mode);
    if (S_ISREG(status.st_mode)) {
        const int probe = OpenRetrying(host.text, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        replaceable = probe >= 0;
        if (probe >= 0) close(probe);
    }
    if (!replaceable) {
        close(fd);
        FailStop(kErrorAccessDenied, at);
    }
    // Made beside it under a name of the layer's own, then renamed over it:
    // whoever looks at the name sees the old entry or the second name.
    char temporary[64];
    int linked = -1;
    for (int attempt = 0; attempt < 100 && linked != 0; ++attempt) {
        snprintf(temporary, sizeof temporary, ".qem-name-%d-%u", static_cast<int>(getpid()),
                 gSecondsMade++);
        linked = LinkDescriptor(fd, temporary);
        if (linked != 0 && errno != EEXIST) break;
    }
    const int failure = errno;
    close(fd);
    if (linked != 0) FailStop(DosErrorFor(failure), at);
    if (rename(temporary, host.text) != 0) {
        const int renameFailure = errno;
        unlink(temporary);
        FailStop(DosErrorFor(renameFailure), at);
    }
    ForgetDirectoryNames();
}
