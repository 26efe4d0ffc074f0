#include "tests/dos/dosbox_machine.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace dostest {

namespace {

// A file that cannot be opened gives an empty string, not an error; ask Exists to tell a missing
// file from an empty one.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Makes the parent folders too, so a test can write "ALONE\\X.EXE" without creating ALONE. An
// existing file is replaced.
void Spill(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// DOSBox 0.74's settings for a quiet, repeatable machine: no sound, no
// joystick, a fixed number of instructions per millisecond, plain
// conventional memory with no upper memory blocks to load things into.
constexpr const char* kSettings = R"([sdl]
fullscreen=false
output=surface
autolock=false
[dosbox]
machine=svga_s3
memsize=16
[render]
frameskip=0
aspect=false
[cpu]
core=dynamic
cputype=auto
cycles=fixed 60000
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
mididevice=none
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
xms=true
ems=false
umb=false
keyboardlayout=none
[ipx]
ipx=false
)";

}  // namespace

Keys Typed(const std::string& text) {
    Keys keys;
    // Through uint8_t, since a signed char would spread its sign into the scan code: 0xFF would
    // become 0xFFFF, which is kCtrlBreak.
    for (char c : text) keys.push_back(static_cast<uint8_t>(c));
    return keys;
}

Keys operator+(Keys a, const Keys& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string DosRun::Describe() const {
    std::ostringstream text;
    text << "exit codes:";
    for (int code : exitCodes) text << ' ' << code;
    if (timedOut) text << " (DOSBox was stopped at the time limit)";
    text << "\nDOSBox said:\n" << log;
    return text.str();
}

DosMachine::DosMachine() {
    std::string pattern = (fs::temp_directory_path() / "qeminst-dos-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the writable buffer, which afterwards holds the
    // real name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    drive_ = root_ / "c";
    fs::create_directory(drive_);
}

DosMachine::~DosMachine() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor. Setting
    // QEM_KEEP_DOS leaves the folder for inspection.
    if (std::getenv("QEM_KEEP_DOS") == nullptr) fs::remove_all(root_, ignored);
}

// Takes paths relative to the root of C:, with no drive letter or leading slash: joining an
// absolute path would discard drive_. Case is kept as given.
fs::path DosMachine::HostPath(const std::string& path) const {
    std::string relative = path;
    for (char& c : relative) {
        if (c == '\\') c = '/';
    }
    return drive_ / relative;
}

void DosMachine::Copy(const fs::path& from, const std::string& to) {
    Write(to, Slurp(from));
}

void DosMachine::Write(const std::string& to, const std::string& bytes) {
    Spill(HostPath(to), bytes);
}

std::string DosMachine::Read(const std::string& path) const {
    return Slurp(HostPath(path));
}

bool DosMachine::Exists(const std::string& path) const {
    return fs::exists(HostPath(path));
}

void DosMachine::Keys(const dostest::Keys& keys) {
    std::string words;
    for (uint16_t key : keys) {
        // Low byte first, as the 8086 stores words: kEnter, 0x1C0D, becomes 0D 1C.
        words += static_cast<char>(key & 0xFF);
        words += static_cast<char>(key >> 8);
    }
    Write("KEYS.BIN", words);
    Copy(BuiltProgram("KEYFEED.COM"), "KEYFEED.COM");
    keys_ = true;
}

void DosMachine::Floppy(const std::string& image) {
    // Kept beside the drive folder, not in it, so the image does not show up on C:.
    Spill(root_ / "a.img", image);
    floppy_ = true;
}

void DosMachine::FolderD(int freeKilobytes) {
    driveD_ = root_ / "d";
    fs::create_directory(driveD_);
    freeD_ = freeKilobytes;
}

DosRun DosMachine::Run(const std::vector<std::string>& steps, std::chrono::seconds limit) {
    std::string batch = "@ECHO OFF\r\n";
    if (keys_) batch += "KEYFEED KEYS.BIN\r\n";
    for (size_t i = 0; i < steps.size(); ++i) {
        std::string rc = "C:\\RC" + std::to_string(i + 1) + ".TXT";
        batch += steps[i] + "\r\nSET RC=0\r\n";
        for (int n = 1; n <= 255; ++n) {
            batch += "IF ERRORLEVEL " + std::to_string(n) + " SET RC=" + std::to_string(n) + "\r\n";
        }
        batch += "ECHO %RC%>" + rc + "\r\n";
    }
    batch += "EXIT\r\n";
    Write("RUN.BAT", batch);

    std::string settings = kSettings;
    settings += "[autoexec]\r\nmount c \"" + drive_.string() + "\"\r\n";
    if (floppy_) settings += "imgmount a \"" + (root_ / "a.img").string() + "\" -t floppy\r\n";
    // A floppy's free size is given in kilobytes.
    if (freeD_ >= 0) {
        settings += "mount d \"" + driveD_.string() + "\" -t floppy -freesize " +
                    std::to_string(freeD_) + "\r\n";
    }
    settings += "c:\r\nRUN.BAT\r\n";
    Spill(root_ / "dosbox.conf", settings);

    const std::string conf = (root_ / "dosbox.conf").string();
    const std::string logPath = (root_ / "dosbox.log").string();
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        if (entry.rfind("SDL_", 0) == 0 || entry.rfind("HOME=", 0) == 0 ||
            entry.rfind("DISPLAY=", 0) == 0) {
            continue;
        }
        env.push_back(entry);
    }
    // DOSBox keeps a settings file of its own under $HOME: a scratch one.
    env.push_back("HOME=" + root_.string());
    env.push_back("SDL_VIDEODRIVER=dummy");
    env.push_back("SDL_AUDIODRIVER=dummy");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {"dosbox", "-conf", conf, "-exit", "-noconsole"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid;
    int failed = posix_spawnp(&pid, "dosbox", &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        throw std::runtime_error(std::string("cannot start dosbox: ") + strerror(failed));

    DosRun run;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            run.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.log = Slurp(logPath);
    for (size_t i = 0; i < steps.size(); ++i) {
        std::string name = "RC" + std::to_string(i + 1) + ".TXT";
        std::string text = Exists(name) ? Read(name) : "";
        run.exitCodes.push_back(text.empty() ? -1 : std::atoi(text.c_str()));
    }
    return run;
}

fs::path BuiltProgram(const std::string& name) {
    return fs::path(QEM_DOS_TEST_PROGRAMS) / name;
}

namespace {

// An empty FAT12 floppy of `sectors` sectors of 512 bytes by its boot
// sector's figures: one reserved sector, two FATs, then the root directory.
std::string EmptyFloppy(uint16_t sectors, uint8_t sectorsPerCluster, uint8_t rootEntries,
                        uint8_t media, uint8_t sectorsPerFat, uint8_t sectorsPerTrack,
                        uint8_t heads) {
    std::string image(sectors * 512u, '\0');
    const uint8_t boot[] = {
        0xEB,
        0x3C,
        0x90,
        'Q',
        'E',
        'M',
        'T',
        'E',
        'S',
        'T',
        ' ',
        0x00,
        0x02,  // bytes per sector
        sectorsPerCluster,
        0x01,
        0x00,  // reserved sectors
        0x02,  // FATs
        rootEntries,
        0x00,
        static_cast<uint8_t>(sectors),
        static_cast<uint8_t>(sectors >> 8),
        media,
        sectorsPerFat,
        0x00,
        sectorsPerTrack,
        0x00,
        heads,
        0x00,
    };
    std::memcpy(image.data(), boot, sizeof boot);
    image[510] = '\x55';
    image[511] = '\xAA';
    for (size_t fat : {512u, 512u + sectorsPerFat * 512u}) {
        image[fat] = static_cast<char>(media);
        image[fat + 1] = '\xFF';
        image[fat + 2] = '\xFF';
    }
    return image;
}

}  // namespace

std::string EmptyFloppy160k() {
    return EmptyFloppy(320, 1, 0x40, 0xFE, 1, 8, 1);
}

std::string EmptyFloppy360k() {
    return EmptyFloppy(720, 2, 0x70, 0xFD, 2, 9, 2);
}

}  // namespace dostest
