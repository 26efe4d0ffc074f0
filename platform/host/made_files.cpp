#include "platform/host/made_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/failure.h"
#include "platform/host/current_dir.h"
#include "platform/host/dos_errors.h"
#include "platform/host/paths.h"

namespace {

// The installer writes at most two files at once (an entry and its
// word-form decoding, or the archive copy); the rest is room.
constexpr int kMadeFiles = 8;
constexpr size_t kLeafCapacity = 256;

struct MadeFile {
    bool used;
    int fd;  // -1 once closed
    // A replacement's directory, held open from its making to its rename;
    // -1 for a new name, which needs none: it is only ever removed, and
    // only while its path still leads to it.
    int dir;
    bool replacing;
    bool inCurrentDir;
    char made[kHostPathCapacity];  // a new file's path; a replacement's name in `dir`
    char final[kLeafCapacity];     // for a replacement: the name it takes at the close
    // What it is to be given at its close.
    bool stamped;
    mode_t mode;
    mode_t madeMode;  // what it was made with
    bool timed;
    struct timespec modified;
};

MadeFile gMade[kMadeFiles];
// The mode the next file is made with, when its stamp is known before it
// is made (MakeNextWith): 0644 otherwise.
mode_t gNextMode = 0644;
unsigned gReplacements;
bool gMaskKnown;
mode_t gMask;

MadeFile* Free() {
    for (MadeFile& file : gMade) {
        if (!file.used) return &file;
    }
    return nullptr;
}

MadeFile* Find(int fd) {
    for (MadeFile& file : gMade) {
        if (file.used && file.fd == fd) return &file;
    }
    return nullptr;
}

// The directory part of `path` ("." for a bare name), held open so that the
// file keeps its directory whatever the program does with its own.
int OpenDirectoryOf(const char* path, size_t leaf) {
    char dir[4096];
    if (leaf == 0) {
        dir[0] = '.';
        dir[1] = '\0';
    } else {
        if (leaf >= sizeof dir) {
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(dir, path, leaf);
        dir[leaf] = '\0';
    }
    int fd;
    do {
        fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int OpenNew(int dir, const char* name) {
    int fd;
    do {
        // Never wider while it is written than when it is done: a mode
        // others could open it for writing by would let them keep a
        // descriptor into the installed file. 644 less the umask is what
        // most files end with, and the least any of them does; the others
        // are opened up at the close.
        // A file whose mode is known before it is made gets it at once,
        // which is what it ends with: no wider while it is written either.
        fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, gNextMode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool Remember(MadeFile& file, int fd, int dir, bool replacing, const char* made,
              const char* final) {
    if (strlen(made) >= sizeof file.made || strlen(final) >= kLeafCapacity) return false;
    file.used = true;
    file.inCurrentDir = false;
    // Without a stamp of its own, the mode a file is made with by default.
    file.stamped = true;
    file.mode = 0666 & ~CreationMask();
    file.madeMode = gNextMode & ~CreationMask();
    file.timed = false;
    file.fd = fd;
    file.dir = dir;
    file.replacing = replacing;
    strcpy(file.made, made);
    strcpy(file.final, final);
    return true;
}

void Forget(MadeFile& file) {
    if (file.dir >= 0) close(file.dir);
    file.used = false;
}

// A file system that keeps no modes or times of its own (a FAT stick, some
// network and FUSE ones) says so; the file itself is whole.
bool KeepsNoStamps(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

}  // namespace

mode_t CreationMask() {
    // The mask stays what it was when the program started: asked once, as
    // asking means setting it and setting it back.
    if (!gMaskKnown) {
        gMask = umask(0);
        umask(gMask);
        gMaskKnown = true;
    }
    return gMask;
}

void MakeNextWith(mode_t mode) {
    gNextMode = mode;
}

int MakeNewFile(const char* path) {
    MadeFile* slot = Free();
    if (slot == nullptr) {
        errno = EMFILE;
        return -1;
    }
    int fd = OpenNew(AT_FDCWD, path);
    if (fd >= 0 && !Remember(*slot, fd, -1, false, path, "")) {
        unlink(path);
        close(fd);
        errno = ENAMETOOLONG;
        return -1;
    }
    return fd;
}

int MakeReplacement(const char* path, size_t leaf, bool inCurrentDir, char* temporaryName) {
    MadeFile* slot = Free();
    int dir = slot != nullptr ? OpenDirectoryOf(path, leaf) : -1;
    if (slot == nullptr) errno = EMFILE;
    if (dir < 0) return -1;
    // A name of the layer's own beside the old file: hidden, and told apart
    // from anything a release or another run could have put there by the
    // process number and a count.
    char temporary[kLeafCapacity];
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        snprintf(temporary, sizeof temporary, ".qem-new-%d-%u", static_cast<int>(getpid()),
                 gReplacements++);
        fd = OpenNew(dir, temporary);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0 || !Remember(*slot, fd, dir, true, temporary, path + leaf)) {
        int error = fd < 0 ? errno : ENAMETOOLONG;
        if (fd >= 0) {
            unlinkat(dir, temporary, 0);
            close(fd);
        }
        close(dir);
        errno = error;
        return -1;
    }
    slot->inCurrentDir = inCurrentDir;
    strcpy(temporaryName, temporary);
    return fd;
}

void StampMadeFile(int fd, mode_t mode, const struct timespec* modified) {
    MadeFile* file = Find(fd);
    if (file == nullptr) return;
    file->stamped = true;
    file->mode = mode;
    file->timed = modified != nullptr;
    if (modified != nullptr) file->modified = *modified;
}

void ApplyMadeFileStamp(int fd, Place at) {
    MadeFile* file = Find(fd);
    if (file == nullptr || !file->stamped) return;
    // Through the descriptor of the file the layer made: no name is looked
    // up again, so nothing put at one meanwhile is changed instead.
    if (file->mode != file->madeMode && fchmod(fd, file->mode) != 0 && !KeepsNoStamps(errno)) {
        FailStop(DosErrorFor(errno), at);
    }
    if (!file->timed) return;
    const struct timespec times[2] = {{0, UTIME_OMIT}, file->modified};
    if (futimens(fd, times) != 0 && !KeepsNoStamps(errno)) FailStop(DosErrorFor(errno), at);
}

bool IsBeingMade(int fd) {
    return Find(fd) != nullptr;
}

void FinishMadeFile(int fd, Place at) {
    MadeFile* file = Find(fd);
    if (file == nullptr) return;
    file->fd = -1;
    if (!file->replacing) {
        Forget(*file);
        return;
    }
    // rename(2) puts the new file in place in one step: whoever looks at the
    // name sees the old file or the new one, never a part of either, and a
    // symbolic link there is replaced, never followed.
    if (renameat(file->dir, file->made, file->dir, file->final) != 0) {
        FailStop(DosErrorFor(errno), at);  // the failure removes the new file
    }
    // The names kept of the current directory lose the temporary one, which
    // they learnt at its making; where the program has moved on since, they
    // belong to another directory and are forgotten instead.
    if (file->inCurrentDir) {
        struct stat made;
        struct stat current;
        if (fstat(file->dir, &made) == 0 && stat(".", &current) == 0 &&
            made.st_dev == current.st_dev && made.st_ino == current.st_ino) {
            NoteNameGoneFromCurrentDir(file->made);
        } else {
            ForgetDirectoryNames();
        }
    }
    Forget(*file);
}

void DiscardMadeFiles() {
    for (MadeFile& file : gMade) {
        if (!file.used) continue;
        // A file still open is removed only while its name still holds it:
        // another program may have put something else there meanwhile, and
        // a new name's path may lead elsewhere once the program has moved.
        int dir = file.dir >= 0 ? file.dir : AT_FDCWD;
        bool ours = true;
        if (file.fd >= 0) {
            struct stat made;
            struct stat named;
            ours = fstat(file.fd, &made) == 0 &&
                   fstatat(dir, file.made, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                   made.st_dev == named.st_dev && made.st_ino == named.st_ino;
        }
        if (ours) unlinkat(dir, file.made, 0);
        Forget(file);
    }
}
