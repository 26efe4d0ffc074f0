// Loaded into the installer with LD_PRELOAD: slows down each write (and each
// copy inside the kernel) to a file whose name ends in $QEM_PACE_SUFFIX by
// $QEM_PACE_USEC microseconds (2 ms unless set) per 4 KiB, so that a test
// can act while one file is being copied.
// Nothing else of the program changes.
//
// Each call is taken over by the C library's own name for it, with that
// name's own types: the build's choice of offset size (64-bit offsets on a
// 32-bit machine turn pwrite into pwrite64 by a label) must not rename or
// retype them, so it is undone here, before any header reads it.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

using WriteCall = ssize_t (*)(int, const void*, size_t);
using PwriteCall = ssize_t (*)(int, const void*, size_t, off_t);
using Pwrite64Call = ssize_t (*)(int, const void*, size_t, off64_t);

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

// The pause is per 4 KiB written, so that a copy takes as long however its
// writes are grouped.
void Pace(int fd, size_t count) {
    if (!Paced(fd)) return;
    const char* pause = getenv("QEM_PACE_USEC");
    const size_t blocks = count > 4096 ? count / 4096 : 1;
    usleep(static_cast<useconds_t>((pause != nullptr ? atoi(pause) : 2000) * blocks));
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
    static WriteCall next = reinterpret_cast<WriteCall>(dlsym(RTLD_NEXT, "write"));
    Pace(fd, count);
    return next(fd, bytes, count);
}

extern "C" ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
    static PwriteCall next = reinterpret_cast<PwriteCall>(dlsym(RTLD_NEXT, "pwrite"));
    Pace(fd, count);
    return next(fd, bytes, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* bytes, size_t count, off64_t offset) {
    static Pwrite64Call next = reinterpret_cast<Pwrite64Call>(dlsym(RTLD_NEXT, "pwrite64"));
    Pace(fd, count);
    return next(fd, bytes, count, offset);
}

// A copy inside the kernel is paced as the writes it stands for, a part at a
// time (the kernel may copy less than asked, and the caller goes on), so
// that a signal still comes while the file is copied.
extern "C" ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset,
                                   size_t count, unsigned int flags) {
    using CopyCall = ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int);
    static CopyCall next = reinterpret_cast<CopyCall>(dlsym(RTLD_NEXT, "copy_file_range"));
    if (Paced(out) && count > 64 * 1024) count = 64 * 1024;
    Pace(out, count);
    return next(in, inOffset, out, outOffset, count, flags);
}
