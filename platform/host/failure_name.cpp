// The path a failing call was about, as the user knows it. Noting costs a
// copy of a short name per operation; the look-ups that turn it into a
// path are made once, at the failure, while the file still is where the
// call left it: the program's own end closes and removes what it made.
#include "platform/host/failure_name.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_path.h"
#include "platform/failure.h"
#include "platform/host/host_files.h"
#include "platform/host/paths.h"
#include "platform/terminal/cp437.h"

namespace {

constexpr uint8_t kByName = 0;
constexpr uint8_t kByHandle = 1;
constexpr uint8_t kByHostPath = 2;

struct Noted {
    bool any;
    Place at;
    uint8_t how;
    uint8_t kind;
    const char* doing;
    ShortString name;
    int fd;
};

Noted gNoted;
const char* gNotedHostPath;
char gWords[kHostPathCapacity + 200];

// What a descriptor is open on, as the kernel names it: absolute, with no
// link on its way.
bool PathOfDescriptor(int fd, char* out, size_t capacity) {
    char link[32];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, out, capacity - 1);
    if (n <= 0) return false;
    out[n] = '\0';
    return out[0] == '/';
}

// "directory/name" into `out`, cut at its capacity.
void Join(const char* directory, const char* name, char* out, size_t capacity) {
    size_t used = 0;
    const bool root = strcmp(directory, "/") == 0;
    const char* const parts[] = {root ? "" : directory, "/", name};
    for (const char* part : parts) {
        const size_t n = strlen(part);
        const size_t room = capacity - 1 - used;
        const size_t take = n < room ? n : room;
        memcpy(out + used, part, take);
        used += take;
    }
    out[used] = '\0';
}

// Opened and named by the kernel: the directory of an absolute path (or
// the path itself when it ends in "." or ".."), so that a path reached
// through links or ".." reads as the one the destination is held by.
void Settle(char* path, size_t capacity) {
    char* slash = strrchr(path, '/');
    if (slash == nullptr) return;
    const char* leaf = slash + 1;
    const bool dots = strcmp(leaf, ".") == 0 || strcmp(leaf, "..") == 0 || *leaf == '\0';
    char directory[kHostPathCapacity];
    if (dots) {
        snprintf(directory, sizeof directory, "%s", path);
    } else {
        snprintf(directory, sizeof directory, "%.*s", static_cast<int>(slash - path), path);
        if (directory[0] == '\0') return;  // at the root already
    }
    int fd = OpenRetrying(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    char physical[kHostPathCapacity];
    const bool known = PathOfDescriptor(fd, physical, sizeof physical);
    close(fd);
    if (!known) return;
    if (dots) {
        snprintf(path, capacity, "%s", physical);
        return;
    }
    char name[kHostPathCapacity];
    memcpy(name, leaf, strlen(leaf) + 1);
    Join(physical, name, path, capacity);
}

// Below the held destination, the path from it ("pkg/__init__.py"); the
// destination itself and anything elsewhere, in full.
const char* AsTheUserKnowsIt(const char* absolute) {
    char destination[kHostPathCapacity];
    const int held = HeldDestination();
    if (held < 0 || !PathOfDescriptor(held, destination, sizeof destination)) return absolute;
    const size_t n = strcmp(destination, "/") == 0 ? 0 : strlen(destination);
    if (strncmp(absolute, destination, n) == 0 && absolute[n] == '/' && absolute[n + 1] != '\0') {
        return absolute + n + 1;
    }
    return absolute;
}

// What stands at the name when it is not what the call expected. That
// nothing does is said only where a missing entry is the failure: a file
// that could not be made is not there either.
const char* WhatIsThere(const char* absolute, uint8_t kind, uint16_t number) {
    struct stat status;
    if (lstat(absolute, &status) != 0) {
        if (number != kErrorFileNotFound && number != kErrorPathNotFound) return "";
        if (errno == ENOTDIR) return ", a name on whose way is a file";
        if (errno != ENOENT) return "";
        char parent[kHostPathCapacity];
        snprintf(parent, sizeof parent, "%s", absolute);
        char* slash = strrchr(parent, '/');
        if (slash != nullptr && slash != parent) {
            *slash = '\0';
            if (lstat(parent, &status) != 0) return ", whose directory is not there";
        }
        return ", which is not there";
    }
    if (S_ISLNK(status.st_mode)) return ", which is a symbolic link";
    if (S_ISFIFO(status.st_mode)) return ", which is a named pipe";
    if (S_ISSOCK(status.st_mode)) return ", which is a socket";
    if (kind == kNamedDirectory) {
        if (S_ISREG(status.st_mode)) return ", which is a file";
        if (!S_ISDIR(status.st_mode)) return ", which is a device";
    } else if (S_ISDIR(status.st_mode)) {
        return ", which is a directory";
    }
    return "";
}

// The last part of a DOS name, in UTF-8.
void LeafOf(const ShortString& name, char* out, size_t capacity) {
    uint8_t start = name.length;
    while (start > 0 && name.text[start - 1] != '\\' && name.text[start - 1] != '/' &&
           name.text[start - 1] != ':') {
        --start;
    }
    if (HostBytesOf(name.text + start, name.length - start, out, capacity) == kNotConvertible) {
        out[0] = '\0';
    }
}

bool SameFolded(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
        const char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 32) : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

// An open file's path: its descriptor's directory, and the name it is
// bound to there (a file being made sits at a name of its own until its
// close, and one removed meanwhile reads " (deleted)"). False when the
// descriptor tells nothing.
bool HandlePath(char* path, size_t capacity) {
    if (gNoted.fd < 0 || !PathOfDescriptor(gNoted.fd, path, capacity)) return false;
    char* slash = strrchr(path, '/');
    if (slash == nullptr) return false;
    char bound[kHostPathCapacity];
    LeafOf(gNoted.name, bound, sizeof bound);
    if (bound[0] == '\0' || SameFolded(slash + 1, bound)) return true;
    snprintf(slash + 1, capacity - static_cast<size_t>(slash + 1 - path), "%s", bound);
    return true;
}

// A DOS name's host path as it would be looked up now, in full. A name
// that cannot be looked up is shown as given, in the directory it was to
// be in, or the whole text as given when that cannot be found either.
void NamePath(char* path, size_t capacity) {
    const ShortString& name = gNoted.name;
    HostPath host;
    if (ResolvePath(name, host) == 0) {
        ShownPath(host.text, path, capacity);
        return;
    }
    uint8_t leaf = name.length;
    while (leaf > 0 && !IsDosSeparator(name.text[leaf - 1]) && name.text[leaf - 1] != ':') --leaf;
    ShortString directory;
    AssignText(directory, name);
    directory.length = leaf;
    if (leaf == 0) AssignText(directory, ".");
    char typed[kHostPathCapacity];
    if (ResolvePath(directory, host) == 0 &&
        HostBytesOf(name.text + leaf, name.length - leaf, typed, sizeof typed) != kNotConvertible) {
        char shown[kHostPathCapacity];
        ShownPath(host.text, shown, sizeof shown);
        Join(shown, typed, path, capacity);
    } else if (HostBytesOf(name.text, name.length, path, capacity) == kNotConvertible) {
        path[0] = '\0';
    }
}

}  // namespace

void NoteNamed(const ShortString& name, uint8_t kind, const char* doing, Place at) {
    gNoted.any = true;
    gNoted.at = at;
    gNoted.how = kByName;
    gNoted.kind = kind;
    gNoted.doing = doing;
    AssignText(gNoted.name, name);
}

void NoteNamedHandle(const FileHandle& file, const char* doing, Place at) {
    gNoted.any = true;
    gNoted.at = at;
    gNoted.how = kByHandle;
    gNoted.kind = kNamedFile;
    gNoted.doing = doing;
    gNoted.fd = file.open ? file.native : -1;
    AssignText(gNoted.name, file.name);
}

void NoteNamedHostPath(const char* hostPath, uint8_t kind, const char* doing, Place at) {
    gNoted.any = true;
    gNoted.at = at;
    gNoted.how = kByHostPath;
    gNoted.kind = kind;
    gNoted.doing = doing;
    gNotedHostPath = hostPath;
}

void SettleFailureName(uint16_t number, Place at) {
    gWords[0] = '\0';
    if (!gNoted.any || gNoted.at != at) return;
    char path[kHostPathCapacity];
    const bool byHandle = gNoted.how == kByHandle && HandlePath(path, sizeof path);
    if (byHandle) {
        // Open, so there: nothing to say of what stands at the name.
    } else if (gNoted.how == kByHostPath) {
        ShownPath(gNotedHostPath, path, sizeof path);
    } else {
        NamePath(path, sizeof path);
    }
    if (path[0] == '\0') return;
    if (!byHandle) Settle(path, sizeof path);
    const char* there = byHandle ? "" : WhatIsThere(path, gNoted.kind, number);
    snprintf(gWords, sizeof gWords, " (while %s %s%s)", gNoted.doing, AsTheUserKnowsIt(path),
             there);
}

const char* FailureNameWords() {
    return gWords;
}
