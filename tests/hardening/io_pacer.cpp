// Loaded into the installer with LD_PRELOAD: slows down each write to a file
// whose name ends in $QEM_PACE_SUFFIX by $QEM_PACE_USEC microseconds (2 ms
// unless set), so that a test can act while one file is being copied.
// Nothing else of the program changes.
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

using WriteCall = ssize_t (*)(int, const void*, size_t);

bool Paced(int fd) {
    const char* suffix = getenv("QEM_PACE_SUFFIX");
    if (suffix == nullptr || *suffix == '\0') return false;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    const size_t length = strlen(suffix);
    return static_cast<size_t>(n) >= length && strcmp(target + n - length, suffix) == 0;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
    static WriteCall next = reinterpret_cast<WriteCall>(dlsym(RTLD_NEXT, "write"));
    if (Paced(fd)) {
        const char* pause = getenv("QEM_PACE_USEC");
        usleep(static_cast<useconds_t>(pause != nullptr ? atoi(pause) : 2000));
    }
    return next(fd, bytes, count);
}
