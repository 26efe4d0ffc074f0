// A folder of 8.3 names made into a dos installer with `qempack init` and
// `qempack build`, installed in DOSBox: nested directory entries are made
// from the destination, and the tree DOS writes is the folder's, in DOS's
// upper case; qempack's check and extract agree. Each file is given its
// source's time as DOS keeps it, in the build's local time. A release of
// thousands of files installs whole, and one of more entries than the dos
// installer takes is refused when it is built.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "installer/package_format.h"
#include "installer/stamp_format.h"
#include "tests/dos/dosbox_machine.h"

extern char** environ;

namespace dostest {
namespace {

namespace pf = package_format;

const std::string kQempack = QEMPACK_EXE;

std::string Slurped(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void Spilled(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs qempack with `args`; its exit code. With `errTo`, what it writes on
// standard error goes into that file.
int Qempack(std::vector<std::string> args, const fs::path& errTo = {}) {
    args.insert(args.begin(), kQempack);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!errTo.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errTo.c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL, 0600);
    }
    pid_t pid = 0;
    const int started =
        posix_spawn(&pid, kQempack.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Every directory ("d PATH") and file ("PATH", bytes) below `root`, the
// paths in upper case when `fold`.
std::vector<std::pair<std::string, std::string>> EverythingIn(const fs::path& root, bool fold) {
    std::vector<std::pair<std::string, std::string>> all;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string path = fs::relative(entry.path(), root).string();
        if (fold) path = Upper(path);
        if (entry.is_directory()) {
            all.emplace_back("d " + path, "");
        } else {
            all.emplace_back(path, Slurped(entry.path()));
        }
    }
    std::sort(all.begin(), all.end());
    return all;
}

std::string Bytes(size_t size, int seed) {
    std::string bytes;
    for (size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 131 + seed) ^ (i >> 7));
    return bytes;
}

class Scratch {
  public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "qem-dos-tree-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Stored, and packed with the one method the dos installer decodes.
// The manifest `init` writes for `dist`, made a dos release packed with
// `compression` (init writes a host one, packed for the host). Empty when
// that went as it should, else what did not.
std::string DosManifestByInit(const fs::path& dist, const fs::path& manifest,
                              const std::string& compression) {
    if (Qempack({"init", dist.string(), "-o", manifest.string()}) != 0) return "init failed";
    std::string text = Slurped(manifest);
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"target   = \"host\"", "target   = \"dos\""},
          {"compression = \"zstd\"", "compression = \"" + compression + "\""}}) {
        const size_t at = text.find(from);
        if (at == std::string::npos) return "no " + from + " in\n" + text;
        text.replace(at, from.size(), to);
    }
    Spilled(manifest, text);
    return "";
}

// The same folder stored and packed.
class PackedDosTree : public ::testing::TestWithParam<std::string> {};

TEST_P(PackedDosTree, AnEightDotThreeFolderMadeWithInitAndBuildInstallsAsItIs) {
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    const fs::path dist = scratch.path() / "dist";
    Spilled(dist / "ReadMe.txt", Bytes(4095, 1));
    Spilled(dist / "EMPTY.DAT", "");
    Spilled(dist / "F4096.BIN", Bytes(4096, 2));
    Spilled(dist / "f4097.Bin", Bytes(4097, 3));
    Spilled(dist / "Docs/GUIDE.TXT", "Read the guide.\r\n");
    Spilled(dist / "Docs/Img/LOGO.PNG", Bytes(9000, 4));
    Spilled(dist / "Docs/Img/DEEP/NESTED.DAT", Bytes(1, 5));
    Spilled(dist / "Docs/Img/DEEP/NONE", "");
    fs::create_directories(dist / "Docs/Img/VACANT");
    fs::create_directories(dist / "EMPTYDIR");

    const fs::path manifest = scratch.path() / "release.toml";
    ASSERT_EQ(DosManifestByInit(dist, manifest, GetParam()), "");
    const fs::path installer = scratch.path() / "TREE.EXE";
    ASSERT_EQ(Qempack({"build", "-q", manifest.string(), "-o", installer.string()}), 0);
    ASSERT_EQ(Qempack({"check", "-q", installer.string()}), 0);
    ASSERT_EQ(Qempack({"extract", "-q", installer.string(), (scratch.path() / "x").string()}), 0);
    EXPECT_EQ(EverythingIn(scratch.path() / "x", false), EverythingIn(dist, false));

    DosMachine dos;
    dos.Copy(installer, "TREE.EXE");
    dos.Keys(Typed("DEST") + Keys{kEnter, kSpace, kSpace});
    DosRun run = dos.Run({"TREE.EXE > OUT.TXT"});
    ASSERT_EQ(run.exitCodes, (std::vector<int>{0})) << run.Describe() << dos.Read("OUT.TXT");
    EXPECT_EQ(dos.Read("OUT.TXT"), "");
    EXPECT_EQ(EverythingIn(dos.HostPath("DEST"), true), EverythingIn(dist, true));
    EXPECT_FALSE(dos.Exists("TEMPINST.QEM"));
}

// Long names, spaces, dots, a device name and names that clash once cut, at
// every depth: with dos_names = "shorten" each lands under the 8.3 name the
// rule gives it, with its own content.
TEST(DosTree, AFolderOfLongNamesShortenedInstallsEachFileUnderItsDosName) {
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    const fs::path dist = scratch.path() / "dist";
    const std::vector<std::pair<std::string, std::string>> installed = {
        {"Read Me First.txt", "README~1.TXT"},
        {"Read Me Second.txt", "README~2.TXT"},
        {"readme.txt", "README.TXT"},
        {"con.log", "CON~1.LOG"},
        {"data.tar.gz", "DATATA~1.GZ"},
        {".settings", "SETTIN~1"},
        {"Level Data/Level 01.map", "LEVELD~1/LEVEL0~1.MAP"},
        {"Level Data/Level 02.map", "LEVELD~1/LEVEL0~2.MAP"},
        {"Level Data/Sound Effects/Big Explosion.wav", "LEVELD~1/SOUNDE~1/BIGEXP~1.WAV"},
        {"Level Data/Sound Effects/BOOM.WAV", "LEVELD~1/SOUNDE~1/BOOM.WAV"},
    };
    int seed = 0;
    for (const auto& [disk, dos83] : installed) {
        ++seed;
        Spilled(dist / disk, Bytes(700 + 900 * seed, seed));
    }
    const fs::path manifest = scratch.path() / "release.toml";
    Spilled(manifest,
            "target = \"dos\"\nreleaser = \"TESTERS\"\ndate = \"24-12-26\"\ntime = \"12:00\"\n"
            "[[entry]]\nkind = \"tree\"\nsource = \"dist\"\nname = \"GAME\"\n"
            "dos_names = \"shorten\"\n");
    const fs::path installer = scratch.path() / "LONG.EXE";
    ASSERT_EQ(Qempack({"build", "-q", manifest.string(), "-o", installer.string()}), 0);

    DosMachine dos;
    dos.Copy(installer, "LONG.EXE");
    dos.Keys(Typed("DEST") + Keys{kEnter, kSpace, kSpace});
    DosRun run = dos.Run({"LONG.EXE > OUT.TXT"});
    ASSERT_EQ(run.exitCodes, (std::vector<int>{0})) << run.Describe() << dos.Read("OUT.TXT");
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& [disk, dos83] : installed) {
        expected.emplace_back(dos83, Slurped(dist / disk));
    }
    expected.emplace_back("d LEVELD~1", "");
    expected.emplace_back("d LEVELD~1/SOUNDE~1", "");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(EverythingIn(dos.HostPath("DEST/GAME"), false), expected);
}

// The builder's zone for the duration of a test: qempack computes DOS's
// local stamps in it.
class Zone {
  public:
    explicit Zone(const char* tz) {
        if (const char* was = getenv("TZ")) was_ = was;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~Zone() {
        if (was_) {
            setenv("TZ", was_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::optional<std::string> was_;
};

int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<int64_t>(timegm(&t));
}

void Dated(const fs::path& path, int64_t seconds, mode_t mode) {
    chmod(path.c_str(), mode);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

uint16_t DosTime(int hour, int minute, int second) {
    return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

uint16_t DosDate(int year, int month, int day) {
    return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}

// Five hours west of UTC, with no summer time: the stamps are the local
// ones, in two-second steps, and a time DOS cannot keep becomes the first
// or last it can. DOS has no execute bit; the record keeps it for extract.
TEST(DosTree, EachFileGetsItsSourcesTimeInTheBuildersLocalTime) {
    Zone zone("EST5");
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    const fs::path dist = scratch.path() / "dist";
    struct Case {
        std::string path;
        int64_t seconds;
        mode_t mode;
        uint16_t time;  // the words DOS is given
        uint16_t date;
        int64_t extracted;  // the time extract gives it back, in the same zone
    } cases[] = {
        {"GAME.EXE", Utc(1985, 3, 4, 12, 34, 57), 0755, DosTime(7, 34, 56), DosDate(1985, 3, 4),
         Utc(1985, 3, 4, 12, 34, 56)},
        {"NEWYEAR.TXT", Utc(1999, 1, 1, 3, 0, 0), 0644, DosTime(22, 0, 0), DosDate(1998, 12, 31),
         Utc(1999, 1, 1, 3, 0, 0)},
        {"OLD.DAT", Utc(1975, 6, 1, 0, 0, 0), 0644, DosTime(0, 0, 0), DosDate(1980, 1, 1),
         Utc(1980, 1, 1, 5, 0, 0)},
        {"PAST2107.DAT", Utc(2110, 1, 1, 0, 0, 0), 0600, DosTime(23, 59, 58), DosDate(2107, 12, 31),
         Utc(2108, 1, 1, 4, 59, 58)},
        {"SUB/LATER.DAT", Utc(2040, 6, 1, 0, 0, 1), 04755, DosTime(19, 0, 0), DosDate(2040, 5, 31),
         Utc(2040, 6, 1, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        Spilled(dist / c.path, "bytes of " + c.path);
        Dated(dist / c.path, c.seconds, c.mode);
    }

    const fs::path manifest = scratch.path() / "release.toml";
    ASSERT_EQ(DosManifestByInit(dist, manifest, "none"), "");
    const fs::path installer = scratch.path() / "STAMPS.EXE";
    ASSERT_EQ(Qempack({"build", "-q", manifest.string(), "-o", installer.string()}), 0);
    ASSERT_EQ(Qempack({"check", "-q", installer.string()}), 0);
    const fs::path x = scratch.path() / "x";
    ASSERT_EQ(Qempack({"extract", "-q", installer.string(), x.string()}), 0);
    for (const Case& c : cases) {
        struct stat st {};
        ASSERT_EQ(stat((x / c.path).c_str(), &st), 0) << c.path;
        EXPECT_EQ(st.st_mtim.tv_sec, c.extracted) << c.path;
        EXPECT_EQ(st.st_mode & 07777, (c.mode & 0111) != 0 ? 0755u : 0644u) << c.path;
    }

    DosMachine dos;
    dos.Copy(installer, "STAMPS.EXE");
    dos.Keys(Typed("DEST") + Keys{kEnter, kSpace, kDumpStamps, kSpace});
    DosRun run = dos.Run({"STAMPS.EXE > OUT.TXT"});
    ASSERT_EQ(run.exitCodes, (std::vector<int>{0})) << run.Describe() << dos.Read("OUT.TXT");
    EXPECT_EQ(EverythingIn(dos.HostPath("DEST"), true), EverythingIn(dist, true));
    // The table's order: the top's files by name, then SUB and its own.
    std::string expected;
    for (const Case& c : cases) {
        for (uint16_t word : {c.time, c.date}) {
            expected += static_cast<char>(word & 0xFF);
            expected += static_cast<char>(word >> 8);
        }
    }
    EXPECT_EQ(dos.Read("STAMPS.BIN"), expected);
}

// The viewer's "NNN KB of memory free" on a text-buffer dump.
int FreeKilobytes(const std::string& cells) {
    for (int row = 0; row < 25 && cells.size() >= 4000; ++row) {
        std::string text;
        for (int column = 0; column < 80; ++column) text += cells[(row * 80 + column) * 2];
        const size_t at = text.find(" KB of memory free");
        if (at == std::string::npos) continue;
        const size_t start = text.find_last_not_of("0123456789", at - 1) + 1;
        return std::stoi(text.substr(start, at - start));
    }
    return -1;
}

// What DOS allocates for a program of this MZ header, in bytes: its memory
// control block, PSP, load module and the extra paragraphs it asks for.
int AllocationOf(const std::string& exe) {
    auto word = [&](int at) {
        return static_cast<uint8_t>(exe[at]) | static_cast<uint8_t>(exe[at + 1]) << 8;
    };
    const int lastPage = word(2), pages = word(4), headerParagraphs = word(8), extra = word(10);
    const int image = pages * 512 - (lastPage != 0 ? 512 - lastPage : 0);
    return 16 + 256 + (image - headerParagraphs * 16 + 15) / 16 * 16 + extra * 16;
}

std::string DosManifest(const std::string& entries) {
    return "target   = \"dos\"\nreleaser = \"RELEASER\"\ndate     = \"28-02-98\"\n"
           "time     = \"02:20\"\nviewer   = '\\QEM-INFO.EXE'\n" +
           entries;
}

// Ten folders of 400 small files each (some empty) and the sample's viewer
// at the top: 4011 entries, a package block of about 370 KiB, far more than
// the 64 KiB the installer's code and data live in. Every file arrives as
// it was, and the viewer started at the end finds the block's memory given
// back: it has all the memory the installer was started with but the
// installer's own code, data and stack.
TEST(DosTree, FourThousandFilesInstallEveryOneAndTheViewerGetsTheTablesMemory) {
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    const fs::path dist = scratch.path() / "dist";
    const fs::path viewer = fs::path(QEM_SAMPLE_DIR) / "dos-files" / "QEM-INFO.EXE";
    Spilled(dist / "QEM-INFO.EXE", Slurped(viewer));
    for (int folder = 0; folder < 10; ++folder) {
        for (int file = 0; file < 400; ++file) {
            const std::string name = "D" + std::to_string(folder) + "/F" +
                                     std::to_string(1000 + file).substr(1) + ".DAT";
            Spilled(dist / name, file % 50 == 7 ? "" : name + Bytes(file % 23, folder));
        }
    }
    Spilled(scratch.path() / "release.toml",
            DosManifest("[[entry]]\nkind = \"tree\"\nsource = \"dist\"\n"));
    const fs::path installer = scratch.path() / "MANY.EXE";
    ASSERT_EQ(Qempack({"build", "-q", (scratch.path() / "release.toml").string(), "-o",
                       installer.string()}),
              0);

    DosMachine dos;
    dos.Copy(installer, "MANY.EXE");
    dos.Copy(viewer, "ALONE\\QEM-INFO.EXE");
    dos.Keys(Keys{kDumpScreen, kSpace} + Typed("DEST") +
             Keys{kEnter, kSpace, kSpace, kDumpScreen, kSpace});
    DosRun run = dos.Run({"ALONE\\QEM-INFO.EXE", "MANY.EXE > OUT.TXT"}, std::chrono::seconds(240));
    ASSERT_EQ(run.exitCodes, (std::vector<int>{0, 0})) << run.Describe() << dos.Read("OUT.TXT");
    EXPECT_EQ(dos.Read("OUT.TXT"), "");
    EXPECT_EQ(EverythingIn(dos.HostPath("DEST"), true), EverythingIn(dist, true));
    EXPECT_FALSE(dos.Exists("TEMPINST.QEM"));

    const int freeAlone = FreeKilobytes(dos.Read("SCREEN1.BIN"));
    const int freeLaunched = FreeKilobytes(dos.Read("SCREEN2.BIN"));
    const int allocation = AllocationOf(Slurped(installer));
    RecordProperty("free_kb_alone", freeAlone);
    RecordProperty("free_kb_for_the_viewer", freeLaunched);
    RecordProperty("installer_allocation_bytes", allocation);
    ASSERT_GT(freeAlone, 0);
    EXPECT_GT(allocation, static_cast<int>(pf::BlockBytes(4011)));
    // Without the block given back the viewer would lack all of it; with it,
    // what it lacks is at most the 64 KiB segment and the environment's copy.
    EXPECT_LE(freeAlone - freeLaunched, 64 + 2)
        << "alone " << freeAlone << " KB, from the installer " << freeLaunched << " KB";
}

// The most entries the dos target takes build, into an installer that
// needs no more memory than the limit counts on, and one more is refused
// before anything is linked, with the count and the most.
TEST(DosTree, ABuildOfMoreEntriesThanTheDosInstallerTakesIsRefused) {
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    std::ifstream target(fs::path(QEMPACK_EXE).parent_path() / "lib/qempack/dos/target.txt");
    std::string line;
    long blockLimit = 0;
    while (std::getline(target, line)) {
        if (line.starts_with("block_limit ")) blockLimit = std::stol(line.substr(12));
    }
    // Each entry takes its table row, its checksum and its row of modes and
    // times; the header, that record's own bytes and the list's end are
    // fixed.
    namespace sf = stamp_format;
    const long perEntry = pf::BlockBytes(1) - pf::BlockBytes(0) + sf::RowBytes(sf::kFormDosWords);
    const long fixed =
        pf::BlockBytes(0) + 2 * pf::kRecordHeaderBytes + sf::BodyBytes(sf::kFormDosWords, 0);
    const long most = (blockLimit - fixed) / perEntry;
    ASSERT_GE(most, 4000);
    Spilled(scratch.path() / "A.TXT", "a file\r\n");
    std::string entries = "[[entry]]\nkind = \"file\"\nname = \"A.TXT\"\nsource = \"A.TXT\"\n";
    for (long i = 1; i < most; ++i) {
        entries += "[[entry]]\nkind = \"directory\"\nname = \"D" + std::to_string(i) + "\"\n";
    }
    const fs::path manifest = scratch.path() / "release.toml";
    Spilled(manifest, DosManifest(entries));
    const fs::path installer = scratch.path() / "MOST.EXE";
    ASSERT_EQ(Qempack({"build", "-q", manifest.string(), "-o", installer.string()}), 0);
    ASSERT_EQ(Qempack({"check", "-q", installer.string()}), 0);
    // It loads where DOS leaves a program 560 KiB, as the limit counts on.
    EXPECT_LE(AllocationOf(Slurped(installer)), 560 * 1024);

    Spilled(manifest, DosManifest(entries + "[[entry]]\nkind = \"directory\"\nname = \"D" +
                                  std::to_string(most) + "\"\n"));
    const fs::path refused = scratch.path() / "MORE.EXE";
    const fs::path err = scratch.path() / "err.txt";
    ASSERT_EQ(Qempack({"build", "-q", manifest.string(), "-o", refused.string()}, err), 1);
    EXPECT_EQ(Slurped(err),
              "qempack: " + manifest.string() + ": the release has " + std::to_string(most + 1) +
                  " entries; the dos target takes at most " + std::to_string(most) + "\n");
    EXPECT_FALSE(fs::exists(refused));
}
INSTANTIATE_TEST_SUITE_P(Packing, PackedDosTree, testing::Values("none", "deflate"));

}  // namespace
}  // namespace dostest
