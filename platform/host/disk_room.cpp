// Room on the disks an install writes to, asked before the first byte is
// written, so that a disk too small ends the install before it has left
// half a release behind, with words that say which disk and how much.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/flat/release_room.h"
#include "platform/host/failure_words.h"
#include "platform/host/host_files.h"

namespace {

struct Disk {
    dev_t device;
    uint64_t free;
};

// The superuser may use the blocks a file system keeps back for it, as
// its writes will.
bool Measure(int fd, Disk& disk) {
    struct stat status;
    struct statvfs room;
    if (fstat(fd, &status) != 0 || fstatvfs(fd, &room) != 0) return false;
    disk.device = status.st_dev;
    const uint64_t blocks = geteuid() == 0 ? room.f_bfree : room.f_bavail;
    disk.free = blocks * room.f_frsize;
    return true;
}

// Where the file system of `device` is mounted, as this process sees it,
// or an empty text when the mount table does not say.
void MountPoint(dev_t device, char* point, size_t capacity) {
    point[0] = '\0';
    FILE* table = fopen("/proc/self/mountinfo", "re");
    if (table == nullptr) return;
    char line[4096];
    while (fgets(line, sizeof line, table) != nullptr) {
        unsigned id;
        unsigned parent;
        unsigned major;
        unsigned minor;
        char root[1024];
        char mounted[1024];
        if (sscanf(line, "%u %u %u:%u %1023s %1023s", &id, &parent, &major, &minor, root,
                   mounted) != 6) {
            continue;
        }
        if (makedev(major, minor) != device) continue;
        // The table escapes blanks and backslashes as octal; shown as they are.
        snprintf(point, capacity, "%s", mounted);
        break;
    }
    fclose(table);
}

void Mebibytes(uint64_t bytes, char* text, size_t capacity) {
    const uint64_t tenths = (bytes * 10 + 512 * 1024) / (1024 * 1024);
    snprintf(text, capacity, "%llu bytes (%llu.%llu MiB)", static_cast<unsigned long long>(bytes),
             static_cast<unsigned long long>(tenths / 10),
             static_cast<unsigned long long>(tenths % 10));
}

// Keeps the words of the failure 101 that follows.
void NoteTooLittle(const Disk& disk, const char* directory, uint64_t needed) {
    char point[1024];
    MountPoint(disk.device, point, sizeof point);
    char need[64];
    char free[64];
    Mebibytes(needed, need, sizeof need);
    Mebibytes(disk.free, free, sizeof free);
    char words[4096];
    if (point[0] != '\0') {
        snprintf(words, sizeof words,
                 "the disk mounted at %s (holding %s) has too little room: the install needs "
                 "%s more there and %s is free; nothing was installed. Make room on it, or "
                 "install to another disk, and start the installer again",
                 point, directory, need, free);
    } else {
        snprintf(words, sizeof words,
                 "the disk holding %s has too little room: the install needs %s more there "
                 "and %s is free; nothing was installed. Make room on it, or install to "
                 "another disk, and start the installer again",
                 directory, need, free);
    }
    NoteRoomShortage(words);
}

void StartDirectory(char* text, size_t capacity) {
    if (getcwd(text, capacity) == nullptr) {
        snprintf(text, capacity, "the directory the installer started in");
    }
}

}  // namespace

bool CopyRoomOnDisk(FileHandle& file, const ReleaseRoom& room) {
    Disk here;
    // A disk that cannot say how much room it has is left to the writes.
    if (!file.open || !Measure(file.native, here)) return true;
    const uint64_t needed = CopyRoom(room.copy);
    if (here.free >= needed) return true;
    char directory[4096];
    StartDirectory(directory, sizeof directory);
    NoteTooLittle(here, directory, needed);
    return false;
}

void RequireRoomOnDisks(FileHandle& archive, const ReleaseRoom& room, Place at) {
    const uint64_t install = room.install;
    const uint64_t given = room.given;
    const uint64_t held = room.held;
    Disk here;
    Disk there;
    const int destination = HeldDestination();
    if (!archive.open || destination < 0 || !Measure(destination, there)) return;
    uint64_t needed = install;
    if (Measure(archive.native, here) && here.device == there.device && CanGiveBack(archive)) {
        needed = given >= install ? held : install - given + held;
    }
    if (there.free >= needed) return;
    NoteTooLittle(there, HeldDestinationPath(), needed);
    FailStop(kErrorDiskWrite, at);
}
