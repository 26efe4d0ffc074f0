#include "tools/qempack/interrupt_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qempack {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};
// A scratch folder and an output's temporary per command, with room to spare.
constexpr int kSlots = 8;
// A scratch folder holds a link's few intermediate files, rarely in folders.
constexpr int kDeepestRemoval = 8;

struct Slot {
    bool used;
    bool folder;
    char path[PATH_MAX];
};

// Changed only while the signals are held, so the handler sees each slot
// either whole or unused.
Slot slots[kSlots];
volatile pid_t child = 0;
bool installed = false;

void RemoveAt(int parent, const char* name, int depth);

// Removes every entry of the open folder `fd`. Entries are removed while the
// folder is read, so it is read again from the start until a pass finds
// nothing left.
void EmptyFolder(int fd, int depth) {
    alignas(dirent64) char buffer[1024];
    for (bool removed = true; removed;) {
        removed = false;
        if (lseek(fd, 0, SEEK_SET) != 0) return;
        for (;;) {
            const ssize_t got = getdents64(fd, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                RemoveAt(fd, name, depth - 1);
                removed = true;
            }
        }
    }
}

void RemoveAt(int parent, const char* name, int depth) {
    if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) return;
    if (depth <= 0) return;
    // Never through a link: only the folder itself is emptied.
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    EmptyFolder(fd, depth);
    close(fd);
    unlinkat(parent, name, AT_REMOVEDIR);
}

void OnInterrupt(int signal) {
    const pid_t running = child;
    if (running > 0) {
        kill(running, SIGKILL);
        while (waitpid(running, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    for (const Slot& slot : slots) {
        if (!slot.used) continue;
        if (slot.folder) {
            RemoveAt(AT_FDCWD, slot.path, kDeepestRemoval);
        } else {
            unlink(slot.path);
        }
    }
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(signal, &plain, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
}

// Installed when the first path is guarded, for the commands that make any.
void Install() {
    if (installed) return;
    installed = true;
    for (int signal : kSignals) {
        struct sigaction before {};
        sigaction(signal, nullptr, &before);
        if (before.sa_handler == SIG_IGN) continue;
        struct sigaction handler {};
        handler.sa_handler = OnInterrupt;
        sigemptyset(&handler.sa_mask);
        for (int other : kSignals) sigaddset(&handler.sa_mask, other);
        sigaction(signal, &handler, nullptr);
    }
}

int Guard(const std::filesystem::path& path, bool folder) {
    const std::string absolute = std::filesystem::absolute(path).string();
    if (absolute.size() >= PATH_MAX) return -1;
    const HeldInterrupts held;
    Install();
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = slots[i];
        if (slot.used) continue;
        std::memcpy(slot.path, absolute.c_str(), absolute.size() + 1);
        slot.folder = folder;
        slot.used = true;
        return i;
    }
    return -1;
}

}  // namespace

HeldInterrupts::HeldInterrupts() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kSignals) sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &before_);
}

HeldInterrupts::~HeldInterrupts() {
    sigprocmask(SIG_SETMASK, &before_, nullptr);
}

int GuardFile(const std::filesystem::path& path) {
    return Guard(path, false);
}

int GuardFolder(const std::filesystem::path& path) {
    return Guard(path, true);
}

void Unguard(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    const HeldInterrupts held;
    slots[slot].used = false;
}

void GuardChild(pid_t pid) {
    child = pid;
}

void UnguardChild() {
    child = 0;
}

}  // namespace qempack
