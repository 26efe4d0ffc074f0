#include "platform/host/current_dir.h"

#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Two directories are kept: an extraction goes back and forth between the
// destination and the directory of its latest directory entry.
constexpr int kDirectories = 2;
// Slots of the open-addressed set of one directory, at most half of them
// filled; in a directory with more names every look-up scans it.
constexpr uint32_t kSlots = 8192;
constexpr uint32_t kMaxNames = kSlots / 2;

struct KnownDirectory {
    bool valid;
    bool complete;  // false: too many names to keep, any name may be there
    dev_t device;
    ino_t inode;
    uint32_t names;
    uint64_t lastUse;
    uint64_t slots[kSlots];  // a folded name's hash, never 0; 0 is a free slot
};

KnownDirectory gDirectories[kDirectories];
uint64_t gUses;
// The directory of the latest look-up, which a note of a name made right
// after it belongs to: no second stat of "." for it.
KnownDirectory* gLastLooked;

struct KnownText {
    bool valid;
    dev_t device;
    ino_t inode;
    ShortString path;
    uint16_t error;
};

KnownText gCurrentText;

uint8_t UpperAscii(uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
}

// FNV-1a over the name with ASCII letters folded, as names are matched.
uint64_t FoldedHash(const char* name) {
    uint64_t hash = 14695981039346656037ull;
    for (const uint8_t* at = reinterpret_cast<const uint8_t*>(name); *at != 0; ++at) {
        hash ^= UpperAscii(*at);
        hash *= 1099511628211ull;
    }
    return hash != 0 ? hash : 1;
}

bool Insert(KnownDirectory& directory, uint64_t hash) {
    uint32_t at = static_cast<uint32_t>(hash) & (kSlots - 1);
    while (directory.slots[at] != 0) {
        if (directory.slots[at] == hash) return true;
        at = (at + 1) & (kSlots - 1);
    }
    if (directory.names >= kMaxNames) return false;
    directory.slots[at] = hash;
    ++directory.names;
    return true;
}

bool Contains(const KnownDirectory& directory, uint64_t hash) {
    uint32_t at = static_cast<uint32_t>(hash) & (kSlots - 1);
    while (directory.slots[at] != 0) {
        if (directory.slots[at] == hash) return true;
        at = (at + 1) & (kSlots - 1);
    }
    return false;
}

// The identity of the current directory, taken by one stat of "." and kept
// while the program works with files open through the layer, until the next
// change of directory. A process's working directory moves only by a chdir
// of its own, and the installer makes those through ChangeDir alone; what
// another program does to that directory (a rename, a removal) leaves the
// process in the same inode, so a stat at every call would tell nothing more.
// Code of the program that moves the process itself between its uses of the
// layer is followed too: with no file open the identity is taken at every
// call. A child made by fork may move on its own before it calls the layer:
// it takes the identity afresh.
struct CurrentIdentityKept {
    bool valid;
    bool forkNoted;
    dev_t device;
    ino_t inode;
};

CurrentIdentityKept gIdentity;
bool gFilesOpen;

void ForgetIdentityInChild() {
    gIdentity.valid = false;
}

bool CurrentIdentity(dev_t& device, ino_t& inode) {
    if (!gIdentity.valid) {
        if (!gIdentity.forkNoted) {
            gIdentity.forkNoted = pthread_atfork(nullptr, nullptr, ForgetIdentityInChild) == 0;
        }
        struct stat status;
        if (stat(".", &status) != 0) return false;
        // Kept only where a fork is sure to make the child forget it.
        gIdentity.valid = gIdentity.forkNoted && gFilesOpen;
        gIdentity.device = status.st_dev;
        gIdentity.inode = status.st_ino;
    }
    device = gIdentity.device;
    inode = gIdentity.inode;
    return true;
}

KnownDirectory* Current() {
    dev_t device;
    ino_t inode;
    if (!CurrentIdentity(device, inode)) return nullptr;
    for (KnownDirectory& directory : gDirectories) {
        if (directory.valid && directory.device == device && directory.inode == inode) {
            directory.lastUse = ++gUses;
            return &directory;
        }
    }
    return nullptr;
}

}  // namespace

bool MayBeInCurrentDir(const char* name) {
    KnownDirectory* directory = Current();
    gLastLooked = directory;
    if (directory == nullptr || !directory->complete) return true;
    return Contains(*directory, FoldedHash(name));
}

void NoteNameInCurrentDir(const char* name) {
    KnownDirectory* directory = gLastLooked;
    if (directory == nullptr) return;  // a directory whose names are not kept
    if (directory->complete && !Insert(*directory, FoldedHash(name))) directory->complete = false;
}

void NoteMadeDirectory(const char* hostPath) {
    struct stat status;
    if (lstat(hostPath, &status) != 0) return;
    KnownDirectory* directory = &gDirectories[0];
    for (KnownDirectory& candidate : gDirectories) {
        if (!candidate.valid) {
            directory = &candidate;
            break;
        }
        if (candidate.lastUse < directory->lastUse) directory = &candidate;
    }
    if (directory->names > 0) memset(directory->slots, 0, sizeof directory->slots);
    directory->names = 0;
    directory->complete = true;
    directory->device = status.st_dev;
    directory->inode = status.st_ino;
    directory->lastUse = ++gUses;
    directory->valid = true;
    // "." and "..", which every directory holds.
    Insert(*directory, FoldedHash("."));
    Insert(*directory, FoldedHash(".."));
}

void ForgetDirectoryNames() {
    for (KnownDirectory& directory : gDirectories) directory.valid = false;
    gLastLooked = nullptr;
}

bool KeptCurrentDir(ShortString& path, uint16_t& error) {
    dev_t device;
    ino_t inode;
    if (!gCurrentText.valid || !CurrentIdentity(device, inode) || device != gCurrentText.device ||
        inode != gCurrentText.inode) {
        return false;
    }
    AssignText(path, gCurrentText.path);
    error = gCurrentText.error;
    return true;
}

void KeepCurrentDir(const ShortString& path, uint16_t error) {
    gCurrentText.valid = CurrentIdentity(gCurrentText.device, gCurrentText.inode);
    AssignText(gCurrentText.path, path);
    gCurrentText.error = error;
}

void ForgetCurrentDirText() {
    gCurrentText.valid = false;
}

void NoteChangeOfDirectory() {
    gIdentity.valid = false;
}

void NoteFilesOpen(bool open) {
    gFilesOpen = open;
    if (!open) gIdentity.valid = false;
}
