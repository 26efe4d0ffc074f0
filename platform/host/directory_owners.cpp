// Whose directories the installer writes into. Below the destination every
// directory is either made by the install or was there before; one that
// another user made there first is theirs to change at any time (to swap a
// file of their own in for one the installer wrote, say), so the install
// does not go into it. The user running the installer, the superuser and
// whoever owns the destination can change everything in it anyway.
#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/failure.h"
#include "platform/host/dos_errors.h"
#include "platform/host/failure_words.h"
#include "platform/host/host_files.h"

namespace {

bool Trusted(uid_t owner) {
    return owner == geteuid() || owner == 0 || HeldDestinationOwnedBy(owner);
}

// "user nobody (uid 65534)", or the number alone for an owner without a
// name on this machine.
void DescribeUser(uid_t uid, char* text, size_t capacity) {
    char entry[1024];
    struct passwd account;
    struct passwd* found = nullptr;
    getpwuid_r(uid, &account, entry, sizeof entry, &found);
    if (found != nullptr) {
        snprintf(text, capacity, "user %s (uid %u)", found->pw_name, static_cast<unsigned>(uid));
    } else {
        snprintf(text, capacity, "uid %u, a user without a name here", static_cast<unsigned>(uid));
    }
}

}  // namespace

void ShownPath(const char* hostPath, char* full, size_t capacity) {
    if (hostPath[0] == '/') {
        snprintf(full, capacity, "%s", hostPath);
        return;
    }
    const char* rest = strncmp(hostPath, "./", 2) == 0 ? hostPath + 2 : hostPath;
    char current[kHostPathCapacity];
    if (getcwd(current, sizeof current) == nullptr) {
        snprintf(full, capacity, "%s", rest);
    } else {
        snprintf(full, capacity, "%s%s%s", current, strcmp(current, "/") == 0 ? "" : "/", rest);
    }
}

void RequireEnterable(int fd, const char* hostPath, Place at) {
    struct stat status;
    if (fstat(fd, &status) != 0) {
        int failure = errno;
        close(fd);
        FailStop(DosPathErrorFor(failure), at);
    }
    if (Trusted(status.st_uid)) return;
    close(fd);
    char path[kHostPathCapacity];
    ShownPath(hostPath, path, sizeof path);
    char owner[300];
    DescribeUser(status.st_uid, owner, sizeof owner);
    char user[300];
    DescribeUser(geteuid(), user, sizeof user);
    char words[kHostPathCapacity + 1024];
    snprintf(words, sizeof words,
             "access was denied: the directory %s belongs to %s, who is neither %s, whom the "
             "installer runs as, nor the superuser, nor the destination's owner; whatever the "
             "installer wrote there that user could change. Nothing was written into it: remove "
             "it or install into another destination",
             path, owner, user);
    NoteAccessRefusal(words);
    FailStop(kErrorAccessDenied, at);
}
