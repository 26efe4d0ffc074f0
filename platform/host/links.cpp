// Symbolic links of a release, made on the host's file system. The link's
// directory is reached from the current directory one real directory at a
// time, never through a link, so that the kernel counts the link's ".."
// steps from exactly the place the installer counted them from.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_path.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/host/current_dir.h"
#include "platform/host/dos_errors.h"
#include "platform/host/failure_name.h"
#include "platform/host/host_files.h"
#include "platform/host/paths.h"
#include "platform/terminal/cp437.h"

namespace {

unsigned gLinksMade;

}  // namespace

// A link there is refused, a link of the user's own too, since a link an
// earlier install of a release made is the user's own as well.
void EnterRealSubdirectory(const ShortString& part, Place at) {
    NoteNamed(part, kNamedDirectory, "entering the directory", at);
    HostPath host;
    ResolveNamed(part, host, at);
    if (!host.exists) FailStop(kErrorPathNotFound, at);
    int fd = OpenRetrying(host.text, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        struct stat status;
        if ((error == ELOOP || error == ENOTDIR) && lstat(host.text, &status) == 0 &&
            S_ISLNK(status.st_mode)) {
            FailStop(kErrorAccessDenied, at);
        }
        FailStop(DosPathErrorFor(error), at);
    }
    RequireEnterable(fd, host.text, at);
    NoteChangeOfDirectory();
    int result = fchdir(fd);
    int failure = errno;
    close(fd);
    if (result != 0) FailStop(DosPathErrorFor(failure), at);
}

namespace {

// What may stand at a link's name: nothing, a link (an earlier install's),
// or a plain file the user may write, which the link replaces as a new
// file would. A directory, a device, a pipe or a socket is not the link's
// to replace.
void RequireReplaceable(const HostPath& host, Place at) {
    struct stat status;
    if (lstat(host.text, &status) != 0) FailStop(DosErrorFor(errno), at);
    if (S_ISLNK(status.st_mode)) return;
    if (!S_ISREG(status.st_mode)) FailStop(kErrorAccessDenied, at);
    int probe = OpenRetrying(host.text, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) FailStop(errno == ELOOP ? kErrorAccessDenied : DosErrorFor(errno), at);
    close(probe);
}

}  // namespace

void MakeLink(const ShortString& path, const ShortString& target, Place at) {
    // Down to the link's directory, part by part; the last part is its name.
    ShortString part;
    part.length = 0;
    for (uint16_t i = 0; i <= path.length; ++i) {
        if (i < path.length && !IsDosSeparator(path.text[i])) {
            AppendChar(part, path.text[i]);
            continue;
        }
        if (i == path.length) break;
        if (!PlainName(part)) FailStop(kErrorPathNotFound, at);
        EnterRealSubdirectory(part, at);
        part.length = 0;
    }
    NoteNamed(part, kNamedFile, "making the link", at);
    if (!PlainName(part)) FailStop(kErrorPathNotFound, at);

    char text[kHostPathCapacity];
    if (HostBytesOf(target.text, target.length, text, sizeof text) == kNotConvertible) {
        FailStop(kErrorInvalidData, at);
    }
    HostPath host;
    ResolveNamed(part, host, at);
    if (!host.exists) {
        // A new name: symlink(2) makes it in one step, and fails rather than
        // replace anything that came to the name meanwhile.
        if (symlink(text, host.text) != 0) {
            FailStop(errno == EEXIST ? kErrorAccessDenied : DosErrorFor(errno), at);
        }
        NoteMadeName(host);
        return;
    }
    RequireReplaceable(host, at);
    // Made beside the old entry under a name of the layer's own, then renamed
    // over it: whoever looks at the name sees the old entry or the new link.
    char temporary[64];
    int made = -1;
    for (int attempt = 0; attempt < 100 && made != 0; ++attempt) {
        snprintf(temporary, sizeof temporary, ".qem-link-%d-%u", static_cast<int>(getpid()),
                 gLinksMade++);
        made = symlink(text, temporary);
        if (made != 0 && errno != EEXIST) break;
    }
    if (made != 0) FailStop(DosErrorFor(errno), at);
    if (rename(temporary, host.text) != 0) {
        int error = errno;
        unlink(temporary);
        FailStop(DosErrorFor(error), at);
    }
    ForgetDirectoryNames();
}
