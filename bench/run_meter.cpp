// Loaded into a program with LD_PRELOAD, it meters one run:
// - every heap allocation (malloc and its kin, and so operator new), telling
//   those made for the program's own code (a frame of the main executable on
//   the stack) from those of the runtime's start-up;
// - the bytes and write calls that go to a terminal;
// - the peak resident set size, read as the program ends.
// The figures go into the file named by $QEM_METER_FILE, mapped shared and
// kept up to date as they change, since the program ends with _exit and
// runs no destructor. Programs that the metered one starts are not metered.
#include "bench/run_meter.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

RunMeter gLocal;  // until the file is mapped
RunMeter* gMeter = &gLocal;
bool gReady = false;
__thread bool tInside = false;  // in the meter's own work: count nothing

// The main executable's loaded segments.
struct Range {
    uintptr_t from, to;
};
Range gProgram[8];
int gProgramRanges = 0;

int FindProgram(struct dl_phdr_info* info, size_t, void*) {
    for (int i = 0; i < info->dlpi_phnum && gProgramRanges < 8; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const uintptr_t from = info->dlpi_addr + segment.p_vaddr;
        gProgram[gProgramRanges++] = {from, from + segment.p_memsz};
    }
    return 1;  // the first object is the program itself
}

bool InProgram(void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (int i = 0; i < gProgramRanges; ++i) {
        if (at >= gProgram[i].from && at < gProgram[i].to) return true;
    }
    return false;
}

void Count(size_t bytes) {
    if (tInside) return;
    tInside = true;
    __atomic_add_fetch(&gMeter->allocations, 1, __ATOMIC_RELAXED);
    if (gReady) {
        void* frames[48];
        const int n = backtrace(frames, 48);
        // Frame 0 is Count, 1 the allocator: the caller comes after.
        for (int i = 2; i < n; ++i) {
            if (InProgram(frames[i])) {
                __atomic_add_fetch(&gMeter->programAllocations, 1, __ATOMIC_RELAXED);
                __atomic_add_fetch(&gMeter->programBytes, bytes, __ATOMIC_RELAXED);
                break;
            }
        }
    }
    tInside = false;
}

uint64_t StatusKib(const char* field) {
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[4096];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    const char* at = strstr(text, field);
    return at != nullptr ? strtoull(at + strlen(field), nullptr, 10) : 0;
}

__attribute__((constructor)) void StartMeter() {
    tInside = true;
    // The programs this one starts are not part of the run.
    unsetenv("LD_PRELOAD");
    const char* path = getenv("QEM_METER_FILE");
    if (path != nullptr) {
        const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0 && ftruncate(fd, sizeof(RunMeter)) == 0) {
            void* shared =
                mmap(nullptr, sizeof(RunMeter), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (shared != MAP_FAILED) {
                auto* meter = static_cast<RunMeter*>(shared);
                *meter = gLocal;
                meter->startupAllocations = gLocal.allocations;
                gMeter = meter;
            }
        }
        if (fd >= 0) close(fd);
    }
    dl_iterate_phdr(FindProgram, nullptr);
    // The unwinder loads itself on first use, allocating as it does.
    void* frames[4];
    backtrace(frames, 4);
    gReady = true;
    tInside = false;
}

void NoteEnd() {
    gMeter->peakRssKib = StatusKib("VmHWM:");
    gMeter->ended = 1;
}

// A program that returns from main ends through the C library's own exit.
__attribute__((destructor)) void EndMeter() {
    NoteEnd();
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
    Count(size);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    Count(count * size);
    return __libc_calloc(count, size);
}

void* realloc(void* old, size_t size) {
    Count(size);
    return __libc_realloc(old, size);
}

void free(void* block) {
    __libc_free(block);
}

void* memalign(size_t alignment, size_t size) {
    Count(size);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    Count(size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    Count(size);
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr) return 12;  // ENOMEM
    *out = block;
    return 0;
}

void* valloc(size_t size) {
    Count(size);
    return __libc_memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size);
}

ssize_t write(int fd, const void* bytes, size_t count) {
    const ssize_t n = syscall(SYS_write, fd, bytes, count);
    if (!tInside && n > 0) {
        const int saved = errno;
        if (isatty(fd)) {
            __atomic_add_fetch(&gMeter->terminalBytes, static_cast<uint64_t>(n), __ATOMIC_RELAXED);
            __atomic_add_fetch(&gMeter->terminalWrites, 1, __ATOMIC_RELAXED);
        }
        errno = saved;
    }
    return n;
}

void _exit(int code) {
    NoteEnd();
    syscall(SYS_exit_group, code);
    __builtin_unreachable();
}

void exit(int code) {
    NoteEnd();
    using Exit = void (*)(int);
    reinterpret_cast<Exit>(dlsym(RTLD_NEXT, "exit"))(code);
    __builtin_unreachable();
}

}  // extern "C"
