#include "tests/hardening/release_kit.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace hardening {
namespace {

// The setpriv arguments in this file spell the same number out as text, so a change here must be
// made there too.
constexpr uid_t kNobody = 65534;

// Runs a program to its end; gives its exit code, with its standard error
// in `err`.
int RunTool(const std::vector<std::string>& argv, std::string* out, std::string* err) {
    // The output goes to files, not pipes, so the tool cannot stall on a full pipe while this
    // process just waits. mkstemp writes the final name into the array, which must therefore be
    // writable.
    char outName[] = "/tmp/qem-tool-out-XXXXXX";
    char errName[] = "/tmp/qem-tool-err-XXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    if (outFd < 0 || errFd < 0) throw std::runtime_error("mkstemp failed");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, 1);
        dup2(errFd, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv does not search PATH, so argv[0] has to be a path.
        execv(args[0], args.data());
        // _exit leaves the stream buffers copied from the parent unflushed; exit would write their
        // contents a second time.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(outFd);
    close(errFd);
    if (out) *out = ReadBytes(outName);
    if (err) *err = ReadBytes(errName);
    unlink(outName);
    unlink(errName);
    // A death by signal is told as a shell tells it: signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string TomlEntry(const Entry& entry, const std::string& source) {
    // Indexed by Entry's kind, so the words must stand in the order of that enumeration.
    static const char* const kKinds[] = {"file", "directory", "word-form"};
    // Single quotes make a TOML literal string, in which the backslash of DOCS\PICS stands for
    // itself; a name with a single quote would break the manifest.
    std::string text = "\n[[entry]]\nkind = \"" + std::string(kKinds[entry.kind]) + "\"\nname = '" +
                       entry.name + "'\n";
    if (entry.kind != Entry::kDirectory) text += "source = '" + source + "'\n";
    return text;
}

// The last character is replaced, whatever it is: NOTES.TX_ becomes NOTES.TXC.
std::string DecodedName(const std::string& stored) {
    return stored.substr(0, stored.size() - 1) + "C";
}

// Gives the mount points in the order of the kernel's table, `dir` itself included. A point
// mounted over twice is listed twice, so that UnmountBelow takes off both layers.
std::vector<std::string> MountPointsBelow(const fs::path& dir) {
    std::ifstream mounts("/proc/self/mounts");
    std::vector<std::string> points;
    std::string line;
    const std::string prefix = dir.string();
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string device, point;
        fields >> device >> point;
        // The slash keeps a neighbour out: /tmp/ab does not lie below /tmp/a.
        if (point == prefix || point.rfind(prefix + "/", 0) == 0) points.push_back(point);
    }
    return points;
}

void Mount(const char* source, const fs::path& target, const char* type, unsigned long flags,
           const char* data) {
    if (mount(source, target.c_str(), type, flags, data) != 0) {
        throw std::runtime_error("mount " + target.string() + ": " + strerror(errno));
    }
}

}  // namespace

void AddPacing(const RunOptions& options, std::vector<std::pair<std::string, std::string>>& env) {
    if (options.paceWritesTo.empty()) return;
    env.emplace_back("LD_PRELOAD", QEM_IO_PACER);
    env.emplace_back("QEM_PACE_SUFFIX", options.paceWritesTo);
    // A sanitized installer wants its runtime first among its libraries.
    const char* asan = getenv("ASAN_OPTIONS");
    env.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                                         "verify_asan_link_order=0");
}

// Bytes that look random but depend on size and seed alone, so a failure repeats. With one seed, a
// shorter pattern is the beginning of a longer one.
std::string Pattern(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    // A xorshift generator cannot leave zero; the + 1 gives seed 0 a state of 1 to start from.
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // Reads up to the end of the stream without asking for the size, which /proc files report as
    // zero; BlockedOnPipe reads such files through here.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Release BuildRelease(const fs::path& folder, const std::vector<Entry>& entries,
                     const ReleaseOptions& options) {
    const fs::path sources = folder / "release";
    fs::create_directories(sources);
    WriteBytes(sources / "blank.bin", std::string(4000, '\0'));
    std::string manifest =
        "target   = \"host\"\n"
        "releaser = \"TESTERS\"\n"
        "date     = \"28-02-98\"\n"
        "time     = \"02:20\"\n"
        "viewer   = '" +
        options.viewer + "'\nsplash   = \"blank.bin\"\n";
    // Zero leaves the key out of the manifest, and so does an empty compression below; qempack
    // then decides by itself.
    if (options.imageSize != 0)
        manifest += "image_size = " + std::to_string(options.imageSize) + "\n";
    if (!options.compression.empty()) manifest += "compression = \"" + options.compression + "\"\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        // Sources are named by their index, so entries with equal names or with backslashes in
        // them do not collide on the disk.
        const fs::path source = sources / ("source-" + std::to_string(i));
        if (entries[i].kind != Entry::kDirectory) WriteBytes(source, entries[i].content);
        manifest += TomlEntry(entries[i], source.string());
    }
    WriteBytes(sources / "release.toml", manifest);

    Release release;
    release.installer = folder / "install.run";
    release.entries = entries;
    std::string err;
    if (RunTool({QEMPACK_EXE, "build", "-q", (sources / "release.toml").string(), "-o",
                 release.installer.string()},
                nullptr, &err) != 0) {
        throw std::runtime_error("qempack build failed: " + err);
    }
    std::string listing;
    if (RunTool({QEMPACK_EXE, "list", "--json", release.installer.string()}, &listing, &err) != 0) {
        throw std::runtime_error("qempack list failed: " + err);
    }
    std::smatch match;
    // The image length is where the payload begins in the installer file. It is asked of qempack,
    // as it may differ from one build to the next.
    if (!std::regex_search(listing, match, std::regex("\"image_length\": ([0-9]+)"))) {
        throw std::runtime_error("no image length in: " + listing);
    }
    release.imageLength = std::stoull(match[1]);
    // Everything behind the image counts as payload; an image length beyond the end of the file
    // makes substr throw.
    release.payload = ReadBytes(release.installer).substr(release.imageLength);
    return release;
}

// Flips the lowest bit in memory and in the file, so the two stay equal; a second call at the same
// place undoes the first. `at` must be below the payload's size. Copies of the Release share the
// file but keep their own payload.
void FlipPayloadByte(Release& release, uint64_t at) {
    release.payload[at] = static_cast<char>(release.payload[at] ^ 0x01);
    // Opened for reading as well as writing, because writing alone would truncate the file.
    std::fstream file(release.installer, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(release.imageLength + at));
    file.put(release.payload[at]);
}

// Gives the files a release should install, with their contents. A directory entry holds the full
// path from the root, not one relative to the entry before: after DOCS\PICS, A.BIN becomes
// DOCS/PICS/A.BIN. Files before the first directory stay at the root, and directories get no key
// of their own.
std::map<std::string, std::string> InstalledTree(const std::vector<Entry>& entries) {
    std::map<std::string, std::string> tree;
    std::string dir;
    for (const Entry& entry : entries) {
        if (entry.kind == Entry::kDirectory) {
            dir = entry.name + "/";
            std::replace(dir.begin(), dir.end(), '\\', '/');
        } else {
            tree[dir + (entry.kind == Entry::kWordForm ? DecodedName(entry.name) : entry.name)] =
                entry.content;
        }
    }
    return tree;
}

std::map<std::string, std::string> TreeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    std::error_code error;
    // With the error code, a missing root gives an empty tree instead of an exception.
    for (auto it = fs::recursive_directory_iterator(root, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file()) {
            tree[fs::relative(it->path(), root).generic_string()] = ReadBytes(it->path());
        }
    }
    return tree;
}

// The script quotes `mark` in single quotes, so the path must not contain one.
std::string ViewerScript(const std::string& mark, bool wait) {
    // The mark holds the viewer's process id (the same after the exec).
    std::string script = "#!/bin/sh\necho $$ > '" + mark + "'\n";
    // Standard output may be the failure report's file; the user sees the terminal.
    if (wait) script += "echo the viewer is running > /dev/tty\nexec sleep 60\n";
    return script;
}

Scratch::Scratch(const fs::path& parent) {
    std::string pattern = (parent / "qem-hardening-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // The unprivileged user must reach what a test gives it below.
    chmod(path_.c_str(), 0755);
}

Scratch::~Scratch() {
    // Mounts go first: through a bind mount the removal would reach into the directory behind it,
    // and a read-only mount would stop it.
    UnmountBelow(path_);
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Tests may have taken permissions away. A directory gets its own back before the iterator
        // steps into it. Links are passed over, because fs::permissions follows them and would
        // change a target that may lie outside.
        if (!it->is_symlink()) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    // Errors are dropped, as an exception must not leave a destructor.
    fs::remove_all(path_, ignored);
}

// Tried once in a process; later calls repeat the first answer. `why` gets the reason for a
// refusal, or an empty string on success.
bool PrivateMounts(std::string* why) {
    static int state = 0;  // 0 not tried, 1 ready, -1 refused
    static std::string reason;
    if (state == 0) {
        // The new namespace starts with a copy of the mounts, which may still pass changes on to
        // the old one. Making them private from the root down stops that. Processes started from
        // this thread afterwards see the test's mounts too.
        if (unshare(CLONE_NEWNS) != 0) {
            reason = std::string("no mount namespace of our own: ") + strerror(errno);
            state = -1;
        } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            reason = std::string("mounts cannot be made private: ") + strerror(errno);
            state = -1;
        } else {
            state = 1;
        }
    }
    if (why) *why = reason;
    return state == 1;
}

// A file system of its own with a size limit, so that a full disk can be had with few bytes. It
// hides what the directory held before.
void MountSmallDisk(const fs::path& dir, uint64_t bytes) {
    fs::create_directories(dir);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    Mount("tmpfs", dir, "tmpfs", MS_NOSUID | MS_NODEV, options.c_str());
}

void WriteProtect(const fs::path& dir) {
    // Two steps are needed: the first bind ignores a read-only flag, and the remount needs a mount
    // point to work on. Only this mount becomes read-only, not the file system behind it, and
    // unlike file modes it also holds the superuser.
    Mount(dir.c_str(), dir, nullptr, MS_BIND, nullptr);
    Mount(nullptr, dir, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr);
}

// Bound onto itself, the entry is a mount point, which the kernel refuses to rename or remove with
// EBUSY.
void PinInPlace(const fs::path& entry) {
    Mount(entry.c_str(), entry, nullptr, MS_BIND, nullptr);
}

void UnmountBelow(const fs::path& dir) {
    std::vector<std::string> points = MountPointsBelow(dir);
    // Backwards, so that a mount inside another goes before the outer one. MNT_DETACH works even
    // while a process still uses the mount.
    for (auto it = points.rbegin(); it != points.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
}

// True only if the command ran and gave 0; a setpriv that could not be started gives 127 and so
// false as well.
bool AsNobody(const std::string& command) {
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
              "--", "/bin/sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void GiveToNobody(const fs::path& path, bool tree) {
    // lchown changes a symbolic link itself, not what it points to.
    if (lchown(path.c_str(), kNobody, kNobody) != 0) {
        throw std::runtime_error("chown " + path.string() + ": " + strerror(errno));
    }
    // symlink_status does not follow a link, so a link to a directory is not walked as a tree.
    if (!tree || !fs::is_directory(fs::symlink_status(path))) return;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path)) {
        lchown(entry.path().c_str(), kNobody, kNobody);
    }
}

InstallerRun::InstallerRun(const Release& release, const RunOptions& options) {
    static std::atomic<int> runs{0};
    reportPath_ = options.startDir.parent_path() /
                  ("stdout-" + std::to_string(getpid()) + "-" + std::to_string(runs++) + ".txt");
    qemtest::SpawnOptions spawn;
    if (options.unprivileged) {
        spawn.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    spawn.argv.insert(spawn.argv.end(), options.through.begin(), options.through.end());
    spawn.argv.push_back(release.installer.string());
    spawn.cwd = options.startDir.string();
    spawn.stdoutPath = reportPath_.string();
    spawn.env = options.env;
    spawn.answerPalette = options.palette;
    AddPacing(options, spawn.env);
    program_ = std::make_unique<qemtest::PtyProgram>(std::move(spawn));
}

// Wants the visible cursor as well as the word, since the text alone does not show that the field
// takes input.
bool InstallerRun::AtEditor() {
    return program_->WaitFor(
        [](const qemtest::Screen& s) { return s.Contains("destination") && s.CursorVisible(); },
        kStage);
}

bool InstallerRun::AtPanel() {
    return program_->WaitForText("hit a key to start unpacking...", kStage);
}

bool InstallerRun::AtDone() {
    return program_->WaitForText("done!  press any key to exit!", kStage);
}

// False when either stage does not come in time, so a destination the installer does not accept
// also ends here as false.
bool InstallerRun::Destination(const std::string& typed) {
    if (!AtEditor()) return false;
    program_->Send(typed);
    program_->Send(qemtest::keys::kEnter);
    return AtPanel();
}

qemtest::ExitStatus InstallerRun::End(qemtest::Millis timeout) {
    return program_->WaitExit(timeout);
}

std::string InstallerRun::Report() const {
    std::error_code error;
    if (!fs::exists(reportPath_, error)) return "";
    return ReadBytes(reportPath_);
}

int InstallerRun::ReportedNumber() const {
    std::smatch match;
    const std::string report = Report();
    // The whole report must match, so one byte more or less gives -1. "Runtime error 003 at
    // 00F0:0005." with its newline gives 3, as stoi reads decimal in spite of the zeros.
    if (!std::regex_match(report, match,
                          std::regex("Runtime error ([0-9]{3}) at [0-9A-F]{4}:[0-9A-F]{4}\\.\n"))) {
        return -1;
    }
    return std::stoi(match[1]);
}

std::unique_ptr<qemtest::Screen> InstallerRun::LastDrawnScreen() const {
    const std::string& output = program_->Output();
    // This sequence leaves the alternate screen. Replaying the output up to its last use shows
    // what the installer had drawn before the terminal was restored; without it, all the output is
    // replayed.
    size_t end = output.rfind("\x1b[?1049l");
    if (end == std::string::npos) end = output.size();
    auto screen = std::make_unique<qemtest::Screen>(25, 80);
    screen->Feed(std::string_view(output).substr(0, end));
    return screen;
}

// Empty when the terminal is as it was found; otherwise the problems are listed together, not just
// the first.
std::string InstallerRun::TerminalProblems() const {
    std::string problems;
    if (!qemtest::SameModes(program_->Modes(), program_->ModesBefore())) {
        problems += "the terminal's modes are not as before; ";
    }
    if (program_->screen().AltScreen()) problems += "the alternate screen is still on; ";
    if (!program_->screen().CursorVisible()) problems += "the cursor is hidden; ";
    if (!program_->PaletteAsBefore()) problems += "the palette is not as before; ";
    return problems;
}

std::string InstallerRun::Dump() const {
    return program_->screen().Dump() + "\nstdout: " + Report();
}

namespace {

std::string ReadAllFrom(int fd) {
    std::string bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // Zero means that the last write end is closed; an error ends the reading too, with the
        // bytes so far.
        if (n <= 0) return bytes;
        bytes.append(chunk, static_cast<size_t>(n));
    }
}

// True once `pid` sleeps in a write to a full pipe, false when it ended
// first or never got there.
bool BlockedOnPipe(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kStage;
    while (std::chrono::steady_clock::now() < deadline) {
        siginfo_t info = {};
        // WNOWAIT leaves an ended child to be collected, as RunFromPipe still needs its status.
        // With WNOHANG a running child also gives 0, which is why si_pid is compared.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            return false;
        }
        // The kernel's name for the wait differs between versions
        // ("pipe_write", "anon_pipe_write"); where it hides the name, the
        // system call shows it: a write(2) to standard error.
        const std::string proc = "/proc/" + std::to_string(pid);
        if (ReadBytes(proc + "/wchan").find("pipe_write") != std::string::npos ||
            ReadBytes(proc + "/syscall").rfind("1 0x2 ", 0) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace

PipeOutcome RunFromPipe(const Release& release, const std::vector<std::string>& args,
                        const RunOptions& options, const std::function<void()>& atPanel) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    size_t filler = 0;
    if (atPanel) {
        // The smallest pipe the kernel gives, filled: the next write waits.
        fcntl(err[1], F_SETPIPE_SZ, 4096);
        fcntl(err[1], F_SETFL, O_NONBLOCK);
        const std::string block(4096, 'x');
        for (;;) {
            const ssize_t n = write(err[1], block.data(), block.size());
            if (n <= 0) break;
            filler += static_cast<size_t>(n);
        }
        fcntl(err[1], F_SETFL, 0);
    }
    std::vector<std::string> argv;
    if (options.unprivileged) {
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    argv.insert(argv.end(), options.through.begin(), options.through.end());
    argv.push_back(release.installer.string());
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!options.startDir.empty() && chdir(options.startDir.c_str()) != 0) _exit(126);
        std::vector<std::pair<std::string, std::string>> env = options.env;
        AddPacing(options, env);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> list;
        for (const std::string& a : argv) list.push_back(const_cast<char*>(a.c_str()));
        list.push_back(nullptr);
        execv(list[0], list.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    if (atPanel) {
        const bool stopped = BlockedOnPipe(pid);
        atPanel();
        if (!stopped) filler = 0;  // nothing to tell apart: the run did not wait
    }
    // Both pipes are read together, so that neither can fill and stall it.
    std::string outBytes, errBytes;
    std::thread outReader([&] { outBytes = ReadAllFrom(out[0]); });
    errBytes = ReadAllFrom(err[0]);
    outReader.join();
    close(out[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    PipeOutcome outcome;
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = outBytes;
    outcome.err = errBytes.size() >= filler ? errBytes.substr(filler) : errBytes;
    return outcome;
}

}  // namespace hardening
