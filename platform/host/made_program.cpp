// The release's program, run at the end of an install: the very file the
// extraction wrote, reached from the held destination one name at a time,
// through real directories that RequireEnterable lets the install into,
// opened without following a link and checked to be the file marked at its
// close. Whatever stands at its name otherwise (another user's script, a
// link to one) is refused before anything runs.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_path.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/host/current_dir.h"
#include "platform/host/dos_errors.h"
#include "platform/host/failure_words.h"
#include "platform/host/host_files.h"
#include "platform/host/launch.h"
#include "platform/host/paths.h"
#include "platform/terminal/cp437.h"

namespace {

[[noreturn]] void RefuseProgram(const char* shown, Place at) {
    char words[4096];
    snprintf(words, sizeof words,
             "access was denied: %s is no longer the file the installer wrote there (another "
             "user may have replaced it, or a directory on its way); it was not run",
             shown);
    NoteAccessRefusal(words);
    FailStop(kErrorAccessDenied, at);
}

// Why a program the host would not start did not start, as its user can
// act on it.
const char* StartWords(int error) {
    switch (error) {
        case ENOEXEC:
            return "it is no program this machine can run (one made for another processor or "
                   "system, or no program at all)";
        case ENOENT:
            return "it, or a program it needs to start (its interpreter or loader), was not "
                   "found";
        case EACCES:
        case EPERM:
            return "the system refused to run it (a security policy, or a file system that "
                   "runs no programs)";
        case ENOSYS:
            return "this system cannot start a program from an open file";
        default:
            return strerror(error);
    }
}

[[noreturn]] void FailStart(const char* shown, int error, Place at) {
    char words[5120];
    snprintf(words, sizeof words,
             "the release's program %s could not be started: %s. Every file of the release is "
             "installed; start it yourself if it is needed",
             shown, StartWords(error));
    NoteStartRefusal(words);
    FailStop(DosErrorFor(error), at);
}

// Appends "/" and a host name to the program's shown name.
void AppendShown(char* shown, const HostPath& host) {
    size_t used = strlen(shown);
    snprintf(shown + used, kHostPathCapacity - used, "/%s", host.text + host.leaf);
}

// The file at the part, which must be a name of the current directory;
// -1 when it is not there. A directory is entered, after RequireEnterable.
int OpenPart(const ShortString& part, bool directory, char* shown, Place at) {
    HostPath host;
    if (!PlainName(part) || ResolvePath(part, host) != 0 || !host.exists) return -1;
    AppendShown(shown, host);
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (directory ? O_DIRECTORY : O_NONBLOCK);
    int fd = OpenRetrying(host.text, flags);
    if (fd < 0 || !directory) return fd;
    RequireEnterable(fd, host.text, at);
    NoteChangeOfDirectory();
    int result = fchdir(fd);
    close(fd);
    return result == 0 ? 0 : -1;
}

}  // namespace

bool RunMadeProgram(const ShortString& path, const ShortString& commandTail, Place at) {
    const int held = HeldDestination();
    if (!ProgramMarked() || held < 0) return false;
    char shown[kHostPathCapacity];
    snprintf(shown, sizeof shown, "%s", HeldDestinationPath());
    // The walk moves the process; it goes back where it was afterwards.
    int back = OpenRetrying(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    NoteChangeOfDirectory();
    if (fchdir(held) != 0) RefuseProgram(shown, at);

    ShortString part;
    part.length = 0;
    int fd = -1;
    for (uint16_t i = 0; i <= path.length; ++i) {
        if (i < path.length && !IsDosSeparator(path.text[i])) {
            AppendChar(part, path.text[i]);
            continue;
        }
        if (i == path.length) {
            fd = OpenPart(part, false, shown, at);
        } else if (part.length > 0 && OpenPart(part, true, shown, at) < 0) {
            RefuseProgram(shown, at);
        }
        part.length = 0;
    }
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0 || !IsMarkedProgram(status)) RefuseProgram(shown, at);
    NoteChangeOfDirectory();
    if (back >= 0) {
        int ignored = fchdir(back);
        (void)ignored;
        close(back);
    }
    fcntl(fd, F_SETFL, 0);
    // A program the release carries that cannot run is a fault of the
    // release or of this machine, which the user has to hear of.
    const int error = StartProgram(fd, shown, commandTail, held);
    if (error != 0) FailStart(shown, error, at);
    return true;
}
