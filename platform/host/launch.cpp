// Program launch. The program is started directly, never through a shell:
// a destination typed by the user may hold any character, and none of them
// may change what runs.
//
// DOS runs any file it is given; the host runs only files with an execute
// bit, and refuses one without (even to root, even through execveat on an
// open descriptor), while extracted files are made without one. A file
// that the host refuses for its mode or its file system (mounted noexec)
// is therefore run from an anonymous in-memory copy (memfd_create), which
// the kernel fills itself and which vanishes with the program; nothing is
// written to any disk and the file keeps its mode. Loading it through the
// dynamic loader instead would show the loader as the program's own
// executable and cannot run static programs; setting the file's execute bit
// would change the user's file and fails on a read-only medium.
#include "platform/host/launch.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/host/current_dir.h"
#include "platform/host/host_terminal.h"
#include "platform/host/open_files.h"
#include "platform/host/paths.h"
#include "platform/terminal/cp437.h"

extern char** environ;

namespace {

// The program may be a script: its interpreter opens it again by the
// descriptor's name (/dev/fd/N), so then the descriptor has to outlive the
// exec. A machine program needs no such thing and must not inherit it.
bool IsScript(int fd) {
    char start[2];
    return pread(fd, start, 2, 0) == 2 && start[0] == '#' && start[1] == '!';
}

void KeepAcrossExec(int fd, bool keep) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, keep ? flags & ~FD_CLOEXEC : flags | FD_CLOEXEC);
}

bool CopyInto(int to, int from) {
    off_t offset = 0;
    for (;;) {
        ssize_t n = sendfile(to, from, &offset, 1 << 30);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
    }
}

// Every descriptor above standard error is closed at the exec, whatever
// the installer left open (its archive copy, the destination it holds, the
// terminal it draws on): the program gets none of them.
void CloseAllAtExec() {
    if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
    const long limit = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (limit > 0 && limit < 65536 ? limit : 65536); ++fd) {
        KeepAcrossExec(fd, false);
    }
}

// A copy a script is read through is read-only to its interpreter and
// sealed, so that it is what the installer checked while it runs; -1 when
// it cannot be made that way.
int ReadOnlyCopy(int copy) {
    fcntl(copy, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
    char name[64];
    snprintf(name, sizeof name, "/proc/self/fd/%d", copy);
    int readOnly = open(name, O_RDONLY);  // kept across the exec
    return readOnly;
}

// Runs the file open on `fd`. Where the kernel, or an emulator standing in
// for it, has no execveat (ENOSYS: qemu's user mode, some sandboxes, kernels
// before 3.19), the descriptor's own /proc link runs the same open file: the
// kernel follows it to the very file the descriptor holds, never to a name,
// and a script's interpreter gets that link, which the descriptor kept
// across the exec keeps open. Returns only when it cannot be run, with the
// reason in errno.
void ExecDescriptor(int fd, char* const* argv) {
    execveat(fd, "", argv, environ, AT_EMPTY_PATH);
    if (errno != ENOSYS) return;
    char link[32];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    execve(link, argv, environ);
    // Without /proc (a sandbox that mounts none) there is no way left.
    if (errno == ENOENT && access(link, F_OK) != 0) errno = ENOSYS;
}

// In the child: returns only when the program cannot be started, with the
// reason in errno.
void Exec(int fd, char* const* argv, int dir) {
    // The installer's own signal settings are not the program's. The
    // handlers go before the mask opens, so that none of them runs here.
    for (int s = 1; s < NSIG; ++s) {
        if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dir >= 0 && fchdir(dir) != 0) return;
    CloseAllAtExec();
    bool script = IsScript(fd);
    KeepAcrossExec(fd, script);
    ExecDescriptor(fd, argv);
    if (errno != EACCES) return;
    KeepAcrossExec(fd, false);
    int copy = memfd_create("program", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (copy < 0) {
        errno = EACCES;
        return;
    }
    if (!CopyInto(copy, fd)) return;
    int program = copy;
    if (script) {
        program = ReadOnlyCopy(copy);
        if (program < 0) {
            program = copy;
            KeepAcrossExec(copy, true);
        }
    }
    ExecDescriptor(program, argv);
}

}  // namespace

int StartProgram(int fd, const char* name, const ShortString& commandTail, int dir) {
    // The program sees every file as the installer wrote it. A write that
    // fails here waits for the close that reports it at its own place.
    // It may change any directory, the current one's names included.
    ForgetDirectoryNames();
    ForgetCurrentDirText();
    struct stat status;
    int refused = 0;
    if (!TryFlushAllKept()) {
        refused = EIO;
    } else if (fstat(fd, &status) != 0) {
        refused = errno;
    } else if (!S_ISREG(status.st_mode)) {
        refused = S_ISDIR(status.st_mode) ? EISDIR : EACCES;
    }
    // The command tail, when there is one, is the program's one argument,
    // unsplit, as a DOS program receives it in one piece.
    char tail[kHostPathCapacity];
    if (refused == 0 &&
        Cp437ToUtf8(commandTail.text, commandTail.length, tail, sizeof tail) == kNotConvertible) {
        refused = EINVAL;
    }
    // The child tells through this pipe why it could not start; a pipe that
    // closes unwritten means the program runs.
    int report[2];
    if (refused == 0 && pipe2(report, O_CLOEXEC) != 0) refused = errno;
    if (refused != 0) {
        close(fd);
        return refused;
    }
    char own[kHostPathCapacity];
    snprintf(own, sizeof own, "%s", name);
    char* argv[] = {own, commandTail.length > 0 ? tail : nullptr, nullptr};

    LendTerminal();
    BeginChildStart();
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        Exec(fd, argv, dir);
        int error = errno;
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    int forkError = errno;
    ChildStarted(child > 0 ? child : 0);
    close(report[1]);
    close(fd);
    int error = child > 0 ? 0 : forkError;
    if (child > 0) {
        ssize_t n;
        do {
            n = read(report[0], &error, sizeof error);
        } while (n < 0 && errno == EINTR);
        // A child that ended before it could say why (killed meanwhile)
        // did not start the program either.
        if (n == 0) {
            error = 0;
        } else if (n != sizeof error || error == 0) {
            error = EIO;
        }
        int ignored;
        while (waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
        }
    }
    close(report[0]);
    TakeBackTerminal();
    return error;
}

bool RunProgram(const ShortString& path, const ShortString& commandTail) {
    HostPath host;
    if (ResolvePath(path, host) != 0 || !host.named || !host.exists) return false;
    int fd = open(host.text, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    return StartProgram(fd, host.text, commandTail, -1) == 0;
}
