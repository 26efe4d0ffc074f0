// A release's modes and times where the host keeps them beyond a file's
// close: a file made with its mode at once, and a directory's mode and time
// once everything in it is in place.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/host/dos_errors.h"
#include "platform/host/failure_name.h"
#include "platform/host/host_files.h"
#include "platform/host/made_files.h"
#include "platform/host/paths.h"

namespace {

// A file system that keeps no modes or times (FAT, some network ones) says
// so; the directory itself is whole.
bool KeepsNoStamps(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

}  // namespace

void CreateStamped(FileHandle& file, const FileStamp& stamp, Place at) {
    // The create carries the mode the close would set: no call of its own.
    if (stamp.form != kStampNone && (stamp.permissions & kPermissionsKept) != 0) {
        MakeNextWith(stamp.permissions & 0777);
    }
    CreateEmpty(file, 1, at);
    MakeNextWith(0644);
    StampFile(file, stamp, at);
}

void StampDirectory(const ShortString& path, const FileStamp& stamp, Place at) {
    if (stamp.form != kStampSeconds || (stamp.permissions & kPermissionsKept) == 0) return;
    NoteNamed(path, kNamedDirectory, "setting the mode and time of", at);
    HostPath host;
    ResolveNamed(path, host, at);
    if (!host.exists) FailStop(kErrorPathNotFound, at);
    // Down through real directories only, from the current one: a link on
    // the way (the user's own, which the install followed) leads to no
    // directory of the release, which keeps its mode and time. What is set
    // goes through the descriptor of what was opened, never a name again.
    int fd = AT_FDCWD;
    char* part = host.text;
    for (char* c = host.text;; ++c) {
        const bool end = *c == '\0';
        if (!end && *c != '/') continue;
        *c = '\0';
        if (part != c && !(part[0] == '.' && part[1] == '\0')) {
            int next;
            do {
                next = openat(fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            } while (next < 0 && errno == EINTR);
            const int error = errno;
            if (fd != AT_FDCWD) close(fd);
            if (next < 0) {
                if (error == ELOOP || error == ENOTDIR) return;
                FailStop(DosPathErrorFor(error), at);
            }
            fd = next;
            RequireEnterable(fd, host.text, at);
        }
        if (end) break;
        *c = '/';
        part = c + 1;
    }
    if (fd == AT_FDCWD) return;
    const mode_t mode = (stamp.permissions & 0777) & ~CreationMask();
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(static_cast<int64_t>(
                                           (static_cast<uint64_t>(stamp.high) << 32) | stamp.low)),
                                       0}};
    int error = 0;
    if (fchmod(fd, mode) != 0 && !KeepsNoStamps(errno)) error = errno;
    if (error == 0 && futimens(fd, times) != 0 && !KeepsNoStamps(errno)) error = errno;
    close(fd);
    if (error != 0) FailStop(DosErrorFor(error), at);
}
