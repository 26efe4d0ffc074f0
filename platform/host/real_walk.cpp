#include "platform/host/real_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "platform/host/host_files.h"
#include "platform/host/paths.h"

int OpenWithoutLinks(const char* hostPath, int flags, Place at) {
    char path[kHostPathCapacity];
    const size_t length = strlen(hostPath);
    if (length >= sizeof path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(path, hostPath, length + 1);
    int fd = path[0] == '/' ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
    if (fd == -1) return -1;
    char* part = path;
    while (*part == '/') ++part;
    for (;;) {
        char* end = part;
        while (*end != '\0' && *end != '/') ++end;
        const bool last = *end == '\0' || end[strspn(end, "/")] == '\0';
        *end = '\0';
        const bool here = part[0] == '\0' || (part[0] == '.' && part[1] == '\0');
        if (!here || last) {
            const int wanted = last ? (flags | O_NOFOLLOW | O_CLOEXEC)
                                    : (O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            int next;
            do {
                next = openat(fd, here ? "." : part, wanted);
            } while (next < 0 && errno == EINTR);
            const int error = errno;
            if (fd != AT_FDCWD) close(fd);
            if (next < 0) {
                errno = error;
                return -1;
            }
            fd = next;
            if (!last) RequireEnterable(fd, hostPath, at);
        }
        if (last) return fd;
        part = end + 1;
        while (*part == '/') ++part;
    }
}
