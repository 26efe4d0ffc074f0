// The installer started without a terminal opens one: the first terminal
// emulator found of a fixed list is started with the installer as its
// program, and this process waits for it. An emulator does not pass on its
// program's exit code, so the run inside the window reports it through a
// file that it makes new, mode 0600, in a directory this process made for
// it that no other user can enter: nothing another user put in a shared
// folder can take the place of that file or be taken for it. The run is
// told only the directory, and writes into no file that is there already:
// whoever sets its environment can make it write into nothing but a new
// file in a window's directory of the same user. The program the window
// runs is this very file, through this process's /proc link to a descriptor
// it holds of it, so that a file swapped in under the installer's name
// meanwhile is never run.
//
// Inside the window, the process the emulator started keeps watch: the
// installer runs in its child, and it writes the child's exit code to the
// report when the child has ended, whichever way it ended. It holds a lock
// on the report from before its first word until it ends, so this process
// waits for the run even when an emulator hands its window over to a server
// and ends at once.
//
// The report is missing until the run begins, holds "-" while it runs, and
// then the exit code in three digits.
#include "platform/host/terminal_window.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/failure.h"
#include "platform/host/host_places.h"

extern char** environ;

namespace {

// Set for the run inside the window, which then opens none: the directory
// it reports in, and the directory it runs in ("device:inode:path").
constexpr char kFolderVariable[] = "QEM_WINDOW_FOLDER";
constexpr char kDirectoryVariable[] = "QEM_WINDOW_DIR";
constexpr char kNoWindowOption[] = "--no-window";
constexpr char kReportName[] = "exit-code";
constexpr char kFolderPrefix[] = "qem-window-";
constexpr char kDefaultTitle[] = "qeminst";
constexpr char kDefaultPath[] = "/usr/local/bin:/usr/bin:/bin";

constexpr size_t kPathCapacity = 4096;
// The longest PATH passed on to the emulator.
constexpr size_t kSearchPathCapacity = 32768;
constexpr int kArgumentsMax = 256;
constexpr int kEnvironmentMax = 4096;
// An emulator that hands its window to a server of its own ends at once
// and well; the run shows in the report within this time, or never will.
constexpr long kHandOverMillis = 5000;
constexpr long kPollMillis = 100;
// The run ended without a word (its watcher was killed): as good as a
// console gone, which is what a closed window is.
constexpr int kCutShort = kErrorDiskBase + 2;

// How each kind of emulator is told the window's title, its size in cells
// and the program to run. Names and flags are kept in the rows themselves
// where they are short, not pointed to: a table of pointers is one the
// loader relocates entry by entry.
enum Family : uint8_t { kXterm, kUrxvt, kSt, kKitty, kAlacritty, kAnyDebian };

struct Flags {
    char title[8];  // the flag the title follows
    // The flags that set the size, each ended by a NUL, the last by two.
    const char* size;
    char command[4];  // the flag the program follows, or none: it comes last
};

constexpr Flags kFlags[] = {
    {"-T",
     "-geometry\0"
     "80x25\0",
     "-e"},
    {"-title",
     "-geometry\0"
     "80x25\0",
     "-e"},
    {"-t",
     "-g\0"
     "80x25\0",
     "-e"},
    {"-T",
     "-o\0"
     "initial_window_width=80c\0"
     "-o\0"
     "initial_window_height=25c\0"
     "-o\0"
     "remember_window_size=no\0",
     ""},
    {"-T",
     "-o\0"
     "window.dimensions.columns=80\0"
     "-o\0"
     "window.dimensions.lines=25\0",
     "-e"},
    // Every terminal emulator of a Debian system takes these two; its size
    // is its own.
    {"-T", "", "-e"},
};

struct Emulator {
    char program[20];
    Family family;
};

// In the order tried: the machine's own choice first.
constexpr Emulator kEmulators[] = {
    {"x-terminal-emulator", kAnyDebian},
    {"xterm", kXterm},
    {"urxvt", kUrxvt},
    {"st", kSt},
    {"kitty", kKitty},
    {"alacritty", kAlacritty},
};

// The names that the machine's choice may lead to whose flags are known.
constexpr Emulator kKnownNames[] = {
    {"xterm", kXterm}, {"lxterm", kXterm},        {"uxterm", kXterm}, {"koi8rxterm", kXterm},
    {"urxvt", kUrxvt}, {"rxvt-unicode", kUrxvt},  {"st", kSt},        {"stterm", kSt},
    {"kitty", kKitty}, {"alacritty", kAlacritty},
};

// They describe the terminal this process was started from, which it does
// not have; in the window they would mislead the choice of colours. Each
// emulator names itself. The installer's own two go too.
constexpr char kStaleVariables[][10] = {"TERM", "COLORTERM", "TMUX", "STY"};

char gDirectory[kPathCapacity];  // the private directory
int gDirectoryFd = -1;
int gReport = -1;
char gReportEntry[sizeof kFolderVariable + kPathCapacity];
char gDirectoryEntry[sizeof kDirectoryVariable + 48 + kPathCapacity];
char gSelf[48];  // this process's link to the installer's own file
char gProgram[kPathCapacity];
char gSearchPathEntry[sizeof "PATH=" + kSearchPathCapacity];
char* gEnvironment[kEnvironmentMax + 4];
char* gArguments[kArgumentsMax + 16];
int gArgumentCount = 0;

// The values the run inside the window was given, kept before they leave
// its environment.
char gReportFolder[kPathCapacity];
char gStartDirectory[sizeof gDirectoryEntry];

// Appends `text` at `length`; false when it does not fit.
bool Append(char* buffer, size_t capacity, size_t& length, const char* text) {
    size_t n = strlen(text);
    if (length + n >= capacity) return false;
    memcpy(buffer + length, text, n + 1);
    length += n;
    return true;
}

bool NoWindowAsked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], kNoWindowOption) == 0) return true;
    }
    return false;
}

// The console's own test: a controlling terminal that takes termios modes.
bool HasTerminal() {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct termios modes;
    bool terminal = tcgetattr(fd, &modes) == 0;
    close(fd);
    return terminal;
}

bool HasDisplay() {
    const char* x = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (x != nullptr && x[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

void Pause(long millis) {
    struct timespec wait = {millis / 1000, (millis % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// The program along PATH. Only absolute directories count: an empty or
// relative one names a place below the current directory, which others may
// write to.
bool FindProgram(const char* name, char* path) {
    const char* dirs = getenv("PATH");
    if (dirs == nullptr) dirs = kDefaultPath;
    while (*dirs != '\0') {
        const char* end = strchr(dirs, ':');
        if (end == nullptr) end = dirs + strlen(dirs);
        size_t length = static_cast<size_t>(end - dirs);
        if (length > 0 && dirs[0] == '/' && length + 1 + strlen(name) < kPathCapacity) {
            memcpy(path, dirs, length);
            path[length] = '/';
            strcpy(path + length + 1, name);
            struct stat status;
            if (stat(path, &status) == 0 && S_ISREG(status.st_mode) && access(path, X_OK) == 0) {
                return true;
            }
        }
        dirs = *end != '\0' ? end + 1 : end;
    }
    return false;
}

// Which emulator the machine's choice is, told by the name its chain of
// links ends at (x-terminal-emulator leads through the alternatives).
Family FamilyBehind(const char* path) {
    char current[kPathCapacity];
    strcpy(current, path);
    for (int hop = 0; hop < 16; ++hop) {
        char target[kPathCapacity];
        ssize_t n = readlink(current, target, sizeof target - 1);
        if (n <= 0) break;
        target[n] = '\0';
        size_t base = 0;
        if (target[0] != '/') base = static_cast<size_t>(strrchr(current, '/') - current) + 1;
        if (base + static_cast<size_t>(n) >= sizeof current) break;
        memcpy(current + base, target, static_cast<size_t>(n) + 1);
    }
    const char* name = strrchr(current, '/') + 1;
    for (const Emulator& known : kKnownNames) {
        if (strcmp(known.program, name) == 0) return known.family;
    }
    return kAnyDebian;
}

// The directory the run inside the window reports in, and its entry for
// the environment. The report itself is the run's to make.
bool MakeReport() {
    const char* temporary = getenv("TMPDIR");
    if (temporary == nullptr || temporary[0] != '/') temporary = "/tmp";
    size_t length = 0;
    if (!Append(gDirectory, sizeof gDirectory, length, temporary) ||
        !Append(gDirectory, sizeof gDirectory, length, "/") ||
        !Append(gDirectory, sizeof gDirectory, length, kFolderPrefix) ||
        !Append(gDirectory, sizeof gDirectory, length, "XXXXXX") ||
        mkdtemp(gDirectory) == nullptr) {
        gDirectory[0] = '\0';
        return false;
    }
    gDirectoryFd = open(gDirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    length = 0;
    return gDirectoryFd >= 0 &&
           Append(gReportEntry, sizeof gReportEntry, length, kFolderVariable) &&
           Append(gReportEntry, sizeof gReportEntry, length, "=") &&
           Append(gReportEntry, sizeof gReportEntry, length, gDirectory);
}

void RemoveReport() {
    if (gReport >= 0) close(gReport);
    if (gDirectoryFd >= 0) {
        unlinkat(gDirectoryFd, kReportName, 0);
        close(gDirectoryFd);
    }
    if (gDirectory[0] != '\0') rmdir(gDirectory);
}

// Some emulators start their program in a directory of their own choosing:
// the run inside the window goes back to this one, told by its identity
// as well as its name.
bool NoteStartDirectory() {
    char path[kPathCapacity];
    struct stat status;
    if (getcwd(path, sizeof path) == nullptr || stat(".", &status) != 0) return false;
    int n = snprintf(gDirectoryEntry, sizeof gDirectoryEntry, "%s=%llu:%llu:%s", kDirectoryVariable,
                     static_cast<unsigned long long>(status.st_dev),
                     static_cast<unsigned long long>(status.st_ino), path);
    return n > 0 && static_cast<size_t>(n) < sizeof gDirectoryEntry;
}

bool Names(const char* entry, const char* name) {
    size_t n = strlen(name);
    return strncmp(entry, name, n) == 0 && entry[n] == '=';
}

bool IsStale(const char* entry) {
    for (const char* name : kStaleVariables) {
        if (Names(entry, name)) return true;
    }
    return Names(entry, kFolderVariable) || Names(entry, kDirectoryVariable);
}

bool IsSearchPath(const char* entry) {
    return strncmp(entry, "PATH=", 5) == 0;
}

// The emulator's PATH: the absolute directories of this one, in order. The
// emulator, and the scripts it may be made of (the machine's choice leads
// through some), look programs up along it; an empty or relative entry
// would find them below the start directory, which others may write to.
// Without a PATH, or with none of them, the one this process looked the
// emulator up along.
bool BuildSearchPath() {
    const char* dirs = getenv("PATH");
    size_t length = 0;
    if (!Append(gSearchPathEntry, sizeof gSearchPathEntry, length, "PATH=")) return false;
    const size_t start = length;
    while (dirs != nullptr && *dirs != '\0') {
        const char* end = strchr(dirs, ':');
        if (end == nullptr) end = dirs + strlen(dirs);
        size_t n = static_cast<size_t>(end - dirs);
        if (n > 0 && dirs[0] == '/') {
            size_t separator = length > start ? 1 : 0;
            if (length + separator + n >= sizeof gSearchPathEntry) return false;
            if (separator != 0) gSearchPathEntry[length++] = ':';
            memcpy(gSearchPathEntry + length, dirs, n);
            length += n;
            gSearchPathEntry[length] = '\0';
        }
        dirs = *end != '\0' ? end + 1 : end;
    }
    return length > start ||
           Append(gSearchPathEntry, sizeof gSearchPathEntry, length, kDefaultPath);
}

// This process's environment, but for the stale variables and the PATH,
// with the window's own.
bool BuildEnvironment() {
    if (!BuildSearchPath()) return false;
    int count = 0;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (IsStale(*entry) || IsSearchPath(*entry)) continue;
        if (count == kEnvironmentMax) return false;
        gEnvironment[count++] = *entry;
    }
    gEnvironment[count++] = gSearchPathEntry;
    gEnvironment[count++] = gReportEntry;
    gEnvironment[count++] = gDirectoryEntry;
    gEnvironment[count] = nullptr;
    return true;
}

// The installer's own file, held open while the window runs: this process's
// link to the descriptor names it for the emulator. The process's own
// executable is not always the installer: run by an emulator of another
// machine (qemu's user mode, by hand or through binfmt), /proc/PID/exe is
// the emulator, while opening /proc/self/exe, which the emulator answers
// for, gives the program it runs. Where the file cannot be read, the link
// to the executable stands in, as the installer's own file there.
bool NameSelf() {
    const int pid = static_cast<int>(getpid());
    const int own = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (own >= 0) {
        snprintf(gSelf, sizeof gSelf, "/proc/%d/fd/%d", pid, own);
    } else {
        snprintf(gSelf, sizeof gSelf, "/proc/%d/exe", pid);
    }
    return access(gSelf, X_OK) == 0;
}

void AddArgument(const char* argument) {
    gArguments[gArgumentCount++] = const_cast<char*>(argument);
}

// The emulator's command line: its flags, then this executable with the
// installer's own arguments, unchanged.
void BuildArguments(Family family, const char* title, int argc, char** argv) {
    const Flags& flags = kFlags[family];
    gArgumentCount = 0;
    AddArgument(gProgram);
    AddArgument(flags.title);
    AddArgument(title);
    for (const char* flag = flags.size; *flag != '\0'; flag += strlen(flag) + 1) {
        AddArgument(flag);
    }
    if (flags.command[0] != '\0') AddArgument(flags.command);
    AddArgument(gSelf);
    for (int i = 1; i < argc; ++i) AddArgument(argv[i]);
    gArguments[gArgumentCount] = nullptr;
}

// The window's title: the installer's file name.
const char* TitleOf(int argc, char** argv) {
    if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') return kDefaultTitle;
    const char* slash = strrchr(argv[0], '/');
    return slash != nullptr && slash[1] != '\0' ? slash + 1 : argv[0];
}

// True once the run inside the window has made its report. Only this user
// can make an entry in the directory.
bool ReportMade() {
    if (gReport >= 0) return true;
    gReport = openat(gDirectoryFd, kReportName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status;
    if (gReport >= 0 && (fstat(gReport, &status) != 0 || !S_ISREG(status.st_mode))) {
        close(gReport);
        gReport = -1;
    }
    return gReport >= 0;
}

ssize_t ReportLength() {
    struct stat status;
    return fstat(gReport, &status) == 0 ? status.st_size : 0;
}

// The run's exit code once it has ended, or -1 when the emulator never
// started it.
int AwaitRun(bool emulatorEndedWell) {
    for (long waited = 0; !ReportMade() && emulatorEndedWell && waited < kHandOverMillis;
         waited += kPollMillis) {
        Pause(kPollMillis);
    }
    if (!ReportMade()) return -1;
    // The run locks its report as soon as it has made it, and only then
    // writes its first word: the lock is then the run's until it ends.
    for (long waited = 0; ReportLength() == 0 && waited < kHandOverMillis; waited += kPollMillis) {
        Pause(kPollMillis);
    }
    while (flock(gReport, LOCK_EX) != 0 && errno == EINTR) {
    }
    char text[8] = {};
    ssize_t n = pread(gReport, text, sizeof text - 1, 0);
    if (n < 4 || text[3] != '\n') return kCutShort;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (text[i] < '0' || text[i] > '9') return kCutShort;
        code = code * 10 + (text[i] - '0');
    }
    return code <= 255 ? code : kCutShort;
}

int WaitForExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// Returns when no emulator could be started.
void RunInWindow(int argc, char** argv) {
    if (argc > kArgumentsMax) return;
    // The emulator is waited for, whatever this process was started with;
    // it gets the default too.
    signal(SIGCHLD, SIG_DFL);
    if (MakeReport() && NoteStartDirectory() && BuildEnvironment() && NameSelf()) {
        const char* title = TitleOf(argc, argv);
        for (const Emulator& emulator : kEmulators) {
            if (!FindProgram(emulator.program, gProgram)) continue;
            Family family =
                emulator.family == kAnyDebian ? FamilyBehind(gProgram) : emulator.family;
            BuildArguments(family, title, argc, argv);
            pid_t pid;
            if (posix_spawn(&pid, gProgram, nullptr, nullptr, gArguments, gEnvironment) != 0) {
                continue;
            }
            int status = WaitForExit(pid);
            int code = AwaitRun(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
            if (code >= 0) {
                RemoveReport();
                _exit(code);
            }
        }
    }
    // The installer runs here after all. Its own file stays open (close on
    // exec, so no program it runs gets it): an emulator started through
    // binfmt may answer every open of /proc/self/exe with its one
    // descriptor of the program, which a close would take from it.
    RemoveReport();
}

// The report, made new in the directory the run was told of, when that is
// a window's directory of this user's that no other user can enter. A file
// that is there already, or a link, is never written into.
int MakeOwnReport(const char* folder) {
    const char* slash = strrchr(folder, '/');
    if (slash == nullptr || folder[0] != '/' ||
        strncmp(slash + 1, kFolderPrefix, sizeof kFolderPrefix - 1) != 0) {
        return -1;
    }
    int directory = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0) return -1;
    struct stat status;
    int fd = -1;
    if (fstat(directory, &status) == 0 && status.st_uid == geteuid() &&
        (status.st_mode & (S_IRWXG | S_IRWXO)) == 0) {
        fd = openat(directory, kReportName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    S_IRUSR | S_IWUSR);
    }
    close(directory);
    return fd;
}

bool IsDirectory(unsigned long long device, unsigned long long inode) {
    struct stat status;
    return stat(".", &status) == 0 && static_cast<unsigned long long>(status.st_dev) == device &&
           static_cast<unsigned long long>(status.st_ino) == inode;
}

void ReturnToStartDirectory() {
    if (gStartDirectory[0] == '\0') return;
    char* end;
    unsigned long long device = strtoull(gStartDirectory, &end, 10);
    if (*end != ':') return;
    unsigned long long inode = strtoull(end + 1, &end, 10);
    if (*end != ':') return;
    if (IsDirectory(device, inode)) return;
    if (chdir(end + 1) != 0 || !IsDirectory(device, inode)) {
        FailStop(kErrorPathNotFound, kAtWindowStart);
    }
}

void WriteCode(int fd, int code) {
    char text[4] = {static_cast<char>('0' + code / 100), static_cast<char>('0' + code / 10 % 10),
                    static_cast<char>('0' + code % 10), '\n'};
    while (pwrite(fd, text, sizeof text, 0) < 0 && errno == EINTR) {
    }
}

// Keys meant for the installer (Ctrl-C) reach the watcher too, which has
// to outlive the installer to report; a hang-up (the window closed) or a
// request to end is passed on to the installer, whose end is then
// reported. A child that is not waited for (SIGCHLD ignored) could not be.
struct WatcherSignal {
    int number;
    bool ignored;  // else the default
};
constexpr WatcherSignal kWatcherSignals[] = {{SIGINT, true}, {SIGQUIT, true}, {SIGCHLD, false}};
constexpr size_t kWatcherSignalCount = sizeof kWatcherSignals / sizeof kWatcherSignals[0];
constexpr int kPassedOn[] = {SIGHUP, SIGTERM};

// The child's wait status once it has ended, passing on what it must hear.
int WatchChild(pid_t child, const sigset_t& waited) {
    for (;;) {
        int status = 0;
        pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) return status;
        if (ended < 0 && errno != EINTR) return -1;
        int signal = sigwaitinfo(&waited, nullptr);
        for (int passed : kPassedOn) {
            if (signal == passed) kill(child, signal);
        }
    }
}

void WatchOverRun() {
    int fd = MakeOwnReport(gReportFolder);
    if (fd < 0) {
        ReturnToStartDirectory();
        return;
    }
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    while (pwrite(fd, "-\n", 2, 0) < 0 && errno == EINTR) {
    }
    struct sigaction saved[kWatcherSignalCount];
    for (size_t i = 0; i < kWatcherSignalCount; ++i) {
        struct sigaction action = {};
        action.sa_handler = kWatcherSignals[i].ignored ? SIG_IGN : SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(kWatcherSignals[i].number, &action, &saved[i]);
    }
    // Held from before the fork, so that none is missed; waited for below.
    sigset_t waited, savedMask;
    sigemptyset(&waited);
    sigaddset(&waited, SIGCHLD);
    for (int passed : kPassedOn) sigaddset(&waited, passed);
    sigprocmask(SIG_BLOCK, &waited, &savedMask);
    pid_t child = fork();
    if (child <= 0) {
        // The installer runs here. Without a child to watch (no process to
        // be had), it runs in the watcher's place and its end is reported
        // as cut short.
        if (child == 0) close(fd);
        for (size_t i = 0; i < kWatcherSignalCount; ++i) {
            sigaction(kWatcherSignals[i].number, &saved[i], nullptr);
        }
        sigprocmask(SIG_SETMASK, &savedMask, nullptr);
        ReturnToStartDirectory();
        return;
    }
    int status = WatchChild(child, waited);
    int code = kCutShort;
    if (status >= 0 && WIFEXITED(status)) code = WEXITSTATUS(status);
    if (status >= 0 && WIFSIGNALED(status)) code = 128 + WTERMSIG(status);
    WriteCode(fd, code);
    close(fd);
    _exit(code);
}

// Keeps a value of the environment, which is then taken out of it: the
// programs the installer runs are no part of the window's run.
void TakeVariable(const char* name, char* into, size_t capacity) {
    const char* value = getenv(name);
    size_t length = 0;
    into[0] = '\0';
    if (value != nullptr && !Append(into, capacity, length, value)) into[0] = '\0';
    unsetenv(name);
}

}  // namespace

void MoveIntoTerminalWindow(int argc, char** argv) {
    if (getenv(kFolderVariable) != nullptr) {
        TakeVariable(kFolderVariable, gReportFolder, sizeof gReportFolder);
        TakeVariable(kDirectoryVariable, gStartDirectory, sizeof gStartDirectory);
        WatchOverRun();
        return;
    }
    if (NoWindowAsked(argc, argv) || HasTerminal() || !HasDisplay()) return;
    RunInWindow(argc, argv);
}
