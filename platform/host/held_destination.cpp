// The destination, looked up by its path once, when it is accepted, and
// from then on reached only through the descriptor that look-up gave: a
// rename of it, or a link another user puts at its name, leads nothing the
// installer writes elsewhere. The path is the user's choice, so links on
// its way are followed there, and the destination is entered whoever owns
// it; what lies below it is entered only when it belongs to someone the
// install trusts already (RequireEnterable).
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/failure.h"
#include "platform/host/current_dir.h"
#include "platform/host/dos_errors.h"
#include "platform/host/failure_name.h"
#include "platform/host/host_files.h"
#include "platform/host/paths.h"

namespace {

int gHeld = -1;
// What holding it gave when it could not be held: the number ChangeDir
// would have given for the path.
uint16_t gHeldError = kErrorPathNotFound;
uid_t gHeldOwner;
char gHeldPath[kHostPathCapacity];
// The path asked for, held or not, for the words of a failure to enter it.
char gAskedPath[kHostPathCapacity];

uint16_t Hold(const ShortString& path) {
    HostPath host;
    uint16_t error = ResolvePath(path, host);
    if (error != 0) return error;
    ShownPath(host.text, gAskedPath, sizeof gAskedPath);
    if (!host.exists) return kErrorPathNotFound;
    // O_PATH: a directory the user may enter but not read is held too, as
    // a change of directory to it would work.
    int fd = OpenRetrying(host.text, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return DosPathErrorFor(errno);
    struct stat status;
    if (fstat(fd, &status) != 0) {
        int failure = errno;
        close(fd);
        return DosPathErrorFor(failure);
    }
    gHeld = fd;
    gHeldOwner = status.st_uid;
    ShownPath(host.text, gHeldPath, sizeof gHeldPath);
    return 0;
}

}  // namespace

void HoldDestination(const ShortString& path) {
    // The text kept of the current directory is known by the directory's
    // inode, which a directory removed since may hand on to a new one.
    ForgetCurrentDirText();
    ForgetMarkedProgram();
    if (gHeld >= 0) close(gHeld);
    gHeld = -1;
    gHeldPath[0] = '\0';
    gAskedPath[0] = '\0';
    gHeldError = Hold(path);
}

void EnterDestination(Place at) {
    if (gAskedPath[0] != '\0') {
        NoteNamedHostPath(gAskedPath, kNamedDirectory, "entering the destination", at);
    }
    if (gHeld < 0) FailStop(gHeldError, at);
    struct stat status;
    if (fstat(gHeld, &status) != 0) FailStop(DosPathErrorFor(errno), at);
    // Removed since it was held: nothing can be made in it any more, and
    // its name, if anything, is another directory now.
    if (status.st_nlink == 0) FailStop(kErrorPathNotFound, at);
    NoteChangeOfDirectory();
    if (fchdir(gHeld) != 0) FailStop(DosPathErrorFor(errno), at);
}

int HeldDestination() {
    return gHeld;
}

const char* HeldDestinationPath() {
    return gHeldPath;
}

bool HeldDestinationOwnedBy(uid_t owner) {
    return gHeld >= 0 && owner == gHeldOwner;
}
