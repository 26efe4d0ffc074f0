// The files the installer reads or runs again after it wrote them: the
// stored word form, read back to be decoded, and the release's program,
// run at the end. Each is asked for by its name in a directory others may
// write to, so what the name holds then must be the very file that was
// made: the same device and inode, owned by the same user, with the size
// and modification time it had at its close. A rename keeps all of them,
// so the decoded program still counts once it has its final name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/failure.h"
#include "platform/host/host_files.h"
#include "platform/host/made_files.h"

namespace {

struct Identity {
    bool known;
    dev_t device;
    ino_t inode;
    uid_t owner;
    off_t size;
    struct timespec modified;
};

// The file made and closed last, and the one marked as the program.
Identity gLastMade;
Identity gProgram;
int gMarked = -1;  // the descriptor of the program while it is being made

bool Same(const Identity& was, const struct stat& now) {
    return was.known && S_ISREG(now.st_mode) && now.st_dev == was.device &&
           now.st_ino == was.inode && now.st_uid == was.owner && now.st_size == was.size &&
           now.st_mtim.tv_sec == was.modified.tv_sec && now.st_mtim.tv_nsec == was.modified.tv_nsec;
}

}  // namespace

void NoteMadeFileClosing(int fd) {
    if (!IsBeingMade(fd)) return;
    struct stat status;
    gLastMade.known = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    gLastMade.device = status.st_dev;
    gLastMade.inode = status.st_ino;
    gLastMade.owner = status.st_uid;
    gLastMade.size = status.st_size;
    gLastMade.modified = status.st_mtim;
    if (fd == gMarked) {
        gProgram = gLastMade;
        gMarked = -1;
    }
}

void OpenMade(FileHandle& file, uint8_t recordSize, Place at) {
    HostPath host;
    ResolveToReopen(file, host, at);
    int fd = OpenRetrying(host.text, O_RDONLY | kReopenFlags);
    if (fd < 0) FailReopen(at);
    struct stat status;
    if (fstat(fd, &status) != 0 || !Same(gLastMade, status)) {
        close(fd);
        FailStop(kErrorAccessDenied, at);
    }
    // A regular file reads the same either way; its reads are plain ones.
    fcntl(fd, F_SETFL, 0);
    Keep(file, fd, O_RDONLY, &status, recordSize, at);
}

void MarkProgram(FileHandle& file) {
    gMarked = file.open && IsBeingMade(file.native) ? file.native : -1;
}

bool ProgramMarked() {
    return gProgram.known;
}

void ForgetMarkedProgram() {
    gProgram.known = false;
    gMarked = -1;
}

bool IsMarkedProgram(const struct stat& status) {
    return Same(gProgram, status);
}

bool LastMadeFile(dev_t& device, ino_t& inode) {
    device = gLastMade.device;
    inode = gLastMade.inode;
    return gLastMade.known;
}
