#include "platform/host/current_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Two directories are kept: an extraction goes back and forth between the
// destination and the directory of its latest directory entry.
constexpr int kDirectories = 2;
// The open-addressed table of one directory's names, at most half of it
// filled so that a look-up probes a slot or two. It starts small, so that
// making thousands of small directories clears and touches little, and is
// read again from the directory into a table twice the size when it fills.
// A directory with more names than the largest table holds is scanned at
// every look-up that needs it.
constexpr uint32_t kFirstSlots = 1024;
constexpr uint32_t kMaxSlots = 1u << 18;
// A slot holds 32 bits of a folded name's hash, as a value from 2 up; two
// names may share them, which only makes a look-up check on disk. One slot
// per name, so that a name removed takes only its own slot with it.
constexpr uint32_t kFree = 0;
constexpr uint32_t kRemoved = 1;

// What tells whether a directory changed since the layer last saw it.
struct DirectoryState {
    dev_t device;
    ino_t inode;
    struct timespec changed;
    struct timespec modified;
    off_t size;
    nlink_t links;
};

struct KnownDirectory {
    bool valid;  // the names are those of the directory in `state`
    // Only the user the program runs as may change it: theirs, and no one
    // else may write to it. Its names are trusted without asking the
    // directory whether it changed, as nobody else can change them.
    bool own;
    DirectoryState state;
    uint32_t mask;   // slots in use, less 1; every slot beyond is free
    uint32_t names;  // slots holding a name
    uint32_t taken;  // slots holding a name or a removed one
    uint64_t lastUse;
    uint32_t slots[kMaxSlots];
};

KnownDirectory gDirectories[kDirectories];
uint64_t gUses;
// The directory of the latest look-up, which a note of a name made right
// after it belongs to: no second look for it.
KnownDirectory* gLastLooked;

// A directory read in large blocks: fewer system calls for a large one.
alignas(struct dirent64) char gEntries[32768];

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

bool EqualFolded(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (UpperAscii(static_cast<uint8_t>(*a)) != UpperAscii(static_cast<uint8_t>(*b))) {
            return false;
        }
    }
    return *a == *b;
}

// FNV-1a over the name with ASCII letters folded, as names are matched,
// mixed at the end so that names differing in a digit or two spread over the
// whole table.
uint64_t FoldedHash(const char* name) {
    uint64_t hash = 14695981039346656037ull;
    for (const uint8_t* at = reinterpret_cast<const uint8_t*>(name); *at != 0; ++at) {
        hash ^= UpperAscii(*at);
        hash *= 1099511628211ull;
    }
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    return hash;
}

uint32_t Home(uint64_t hash, uint32_t mask) {
    return static_cast<uint32_t>(hash) & mask;
}

uint32_t Tag(uint64_t hash) {
    uint32_t tag = static_cast<uint32_t>(hash >> 32);
    return tag > kRemoved ? tag : tag + 2;
}

// Whether one more name keeps the table at most half filled.
bool HasRoom(const KnownDirectory& directory) {
    return directory.taken + 1 <= (directory.mask + 1) / 2;
}

void Insert(KnownDirectory& directory, uint64_t hash) {
    uint32_t at = Home(hash, directory.mask);
    while (directory.slots[at] > kRemoved) at = (at + 1) & directory.mask;
    if (directory.slots[at] == kFree) ++directory.taken;
    directory.slots[at] = Tag(hash);
    ++directory.names;
}

bool Contains(const KnownDirectory& directory, uint64_t hash) {
    uint32_t tag = Tag(hash);
    for (uint32_t at = Home(hash, directory.mask); directory.slots[at] != kFree;
         at = (at + 1) & directory.mask) {
        if (directory.slots[at] == tag) return true;
    }
    return false;
}

void Remove(KnownDirectory& directory, uint64_t hash) {
    uint32_t tag = Tag(hash);
    for (uint32_t at = Home(hash, directory.mask); directory.slots[at] != kFree;
         at = (at + 1) & directory.mask) {
        if (directory.slots[at] == tag) {
            directory.slots[at] = kRemoved;
            --directory.names;
            return;
        }
    }
}

// Empties the table into `slots` slots; only the slots in use are cleared.
void Reset(KnownDirectory& directory, uint32_t slots) {
    memset(directory.slots, 0, (directory.mask + 1) * sizeof directory.slots[0]);
    directory.mask = slots - 1;
    directory.names = 0;
    directory.taken = 0;
}

bool OwnDirectory(const struct stat& status) {
    return status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

DirectoryState StateOf(const struct stat& status) {
    return {status.st_dev,  status.st_ino,  status.st_ctim,
            status.st_mtim, status.st_size, status.st_nlink};
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameDirectory(const DirectoryState& a, const DirectoryState& b) {
    return a.device == b.device && a.inode == b.inode;
}

bool Unchanged(const DirectoryState& a, const DirectoryState& b) {
    return SameDirectory(a, b) && SameTime(a.changed, b.changed) &&
           SameTime(a.modified, b.modified) && a.size == b.size && a.links == b.links;
}

// The kept directory of this identity, valid or not.
KnownDirectory* Kept(const DirectoryState& state) {
    for (KnownDirectory& directory : gDirectories) {
        if (directory.lastUse != 0 && SameDirectory(directory.state, state)) return &directory;
    }
    return nullptr;
}

// The one to keep a directory in: its own, else one that is forgotten,
// else the one used longest ago.
KnownDirectory* Room(const DirectoryState& state) {
    KnownDirectory* directory = Kept(state);
    if (directory != nullptr) return directory;
    directory = &gDirectories[0];
    for (KnownDirectory& candidate : gDirectories) {
        if (!candidate.valid) return &candidate;
        if (candidate.lastUse < directory->lastUse) directory = &candidate;
    }
    return directory;
}

// Reads the current directory from its start: its names into a kept set of
// at least `slots` slots, and the first name in byte order that folds equal
// to `name`, if one is given, into `match`. The set's state is taken before
// the first name is read, so that a change during the scan shows at the next
// look-up. Returns the set, or nullptr when it could not be kept (too many
// names, or the directory could not be read to its end).
KnownDirectory* ReadCurrentDir(uint32_t slots, const char* name, char* match, bool& found) {
    found = false;
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;  // unreadable: only exact names can be reached
    struct stat status;
    KnownDirectory* directory = nullptr;
    if (fstat(fd, &status) == 0) {
        directory = Room(StateOf(status));
        // Read again, a directory needs at least the table it had.
        bool same = directory->lastUse != 0 && SameDirectory(directory->state, StateOf(status));
        if (same && directory->mask + 1 > slots) slots = directory->mask + 1;
        directory->valid = false;
        directory->own = OwnDirectory(status);
        directory->state = StateOf(status);
        directory->lastUse = ++gUses;
        Reset(*directory, slots);
    }
    for (;;) {
        ssize_t got = getdents64(fd, gEntries, sizeof gEntries);
        if (got <= 0) {
            if (got < 0) directory = nullptr;
            break;
        }
        bool again = false;
        for (ssize_t at = 0; at < got && !again;) {
            const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(gEntries + at);
            at += entry->d_reclen;
            if (directory != nullptr && !HasRoom(*directory)) {
                if (directory->mask + 1 < kMaxSlots) {
                    // Twice the size, from the start again.
                    Reset(*directory, (directory->mask + 1) * 2);
                    again = lseek(fd, 0, SEEK_SET) == 0;
                    if (again) {
                        found = false;
                        continue;
                    }
                }
                directory = nullptr;
            }
            if (directory != nullptr) Insert(*directory, FoldedHash(entry->d_name));
            if (name == nullptr || !EqualFolded(entry->d_name, name)) continue;
            if (!found || strcmp(entry->d_name, match) < 0) {
                strcpy(match, entry->d_name);
                found = true;
            }
        }
    }
    close(fd);
    if (directory != nullptr) directory->valid = true;
    return directory;
}

// The directory after a change the set follows: trusted as it is now. A
// change that moved the process elsewhere cannot happen; one that did would
// leave the set forgotten.
void Refresh(KnownDirectory& directory) {
    if (directory.own) return;
    struct stat status;
    if (stat(".", &status) != 0 || !SameDirectory(directory.state, StateOf(status))) {
        directory.valid = false;
        gLastLooked = nullptr;
        return;
    }
    directory.state = StateOf(status);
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

}  // namespace

bool MayBeInCurrentDir(const char* name) {
    gLastLooked = nullptr;
    // The current directory's identity is kept while files are open; a
    // directory of the user's own is then answered for with no system call.
    dev_t device;
    ino_t inode;
    if (CurrentIdentity(device, inode)) {
        for (KnownDirectory& directory : gDirectories) {
            if (directory.valid && directory.own && directory.state.device == device &&
                directory.state.inode == inode) {
                directory.lastUse = ++gUses;
                gLastLooked = &directory;
                return Contains(directory, FoldedHash(name));
            }
        }
    }
    struct stat status;
    if (stat(".", &status) != 0) return true;
    KnownDirectory* directory = Kept(StateOf(status));
    if (directory == nullptr || !directory->valid) return true;
    if (!Unchanged(directory->state, StateOf(status))) {
        // Changed by someone else: read again when a look-up needs a scan.
        directory->valid = false;
        return true;
    }
    directory->lastUse = ++gUses;
    gLastLooked = directory;
    return Contains(*directory, FoldedHash(name));
}

bool FindFoldedInCurrentDir(const char* name, char* match) {
    bool found = false;
    gLastLooked = ReadCurrentDir(kFirstSlots, name, match, found);
    return found;
}

void NoteNameInCurrentDir(const char* name) {
    KnownDirectory* directory = gLastLooked;
    if (directory == nullptr) return;  // a directory whose names are not kept
    if (!HasRoom(*directory)) {
        // The new name is on disk already: read with it into a larger table,
        // or one as large without the names removed, whichever the
        // directory's names need.
        uint32_t slots = directory->mask + 1;
        if (directory->names + 1 > slots / 4 && slots < kMaxSlots) slots *= 2;
        bool found;
        gLastLooked = ReadCurrentDir(slots, nullptr, nullptr, found);
        return;
    }
    Insert(*directory, FoldedHash(name));
    Refresh(*directory);
}

void NoteNameGoneFromCurrentDir(const char* name) {
    KnownDirectory* directory = gLastLooked;
    if (directory == nullptr) return;
    Remove(*directory, FoldedHash(name));
    Refresh(*directory);
}

void NoteMadeDirectory(const char* hostPath) {
    struct stat status;
    if (lstat(hostPath, &status) != 0) return;
    KnownDirectory* directory = Room(StateOf(status));
    directory->own = OwnDirectory(status);
    directory->state = StateOf(status);
    directory->lastUse = ++gUses;
    Reset(*directory, kFirstSlots);
    // "." and "..", which every directory holds.
    Insert(*directory, FoldedHash("."));
    Insert(*directory, FoldedHash(".."));
    directory->valid = true;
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
