// A release whose files have modes and times of their own (an executable, a
// setuid program, a plain file, times long before and after the 32-bit
// clock's range), installed through a pseudo-terminal under two umasks:
// each file arrives with its source's permission bits less the umask, never
// setuid, setgid or sticky, at its source's time to the second, over a file and a link that
// were at their names; extract and list agree, and an installer built
// before modes were kept still lists, extracts and installs as it did.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <map>

#include "tests/harness/pty_harness.h"
#include "tests/harness/screen_install.h"
#include "tests/qempack/release_fixture.h"

namespace {

namespace fs = std::filesystem;
using qempack_test::DirectoryEntry;
using qempack_test::FileEntry;
using qempack_test::HostSettings;
using qempack_test::Outcome;
using qempack_test::ReadFile;
using qempack_test::RunProgram;
using qempack_test::ScratchFolder;
using qempack_test::TreeEntry;
using qempack_test::WordFormEntry;
using qempack_test::WriteFile;
using qempack_test::WriteManifest;

const std::string kQempack = QEMPACK_EXE;
constexpr qemtest::Millis kStage{30000};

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

// A source with its mode and its time, half a second past `seconds`, which
// the installer keeps to the whole second below.
struct Source {
    std::string path;  // below the folder
    mode_t mode;
    int64_t seconds;
};

void Make(const ScratchFolder& folder, const Source& source, const std::string& bytes) {
    WriteFile(folder / source.path, bytes);
    ASSERT_EQ(chmod((folder / source.path).c_str(), source.mode), 0);
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(source.seconds), 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, (folder / source.path).c_str(), times, 0), 0);
}

struct Stat {
    mode_t mode;  // permission bits with setuid, setgid and sticky
    int64_t seconds;
    long nanoseconds;
    bool link;
};

Stat StatOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return {st.st_mode & 07777, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, S_ISLNK(st.st_mode)};
}

// `argv` run under the umask `mask`, through a shell that sets it.
std::vector<std::string> Under(const std::string& mask, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/bin/sh", "-c", "umask " + mask + " && exec \"$@\"", "sh"});
    return argv;
}

// Installs through the screen from `start` into `start`/DEST.
void InstallOnScreen(const fs::path& installer, const fs::path& start, const std::string& mask) {
    qemtest::SpawnOptions options;
    options.argv = Under(mask, {installer.string()});
    options.cwd = start.string();
    ASSERT_EQ(qemtest::InstallThroughTheScreen(std::move(options), "DEST", kStage).problem, "");
}

const int64_t k1985 = Utc(1985, 3, 4, 12, 34, 56);
const int64_t k2040 = Utc(2040, 6, 1, 0, 0, 1);
const int64_t k1965 = Utc(1965, 10, 31, 23, 59, 58);
const int64_t k2001 = Utc(2001, 9, 8, 1, 46, 40);

// Installed as: source, its path below DEST, the mode before the umask.
struct Expected {
    Source source;
    std::string installed;
    mode_t mode;
};

const std::vector<Expected> kFiles = {
    {{"src/setup", 0755, k2001}, "SETUP.EXE", 0755},
    {{"dist/tool", 0755, k2001}, "GAME/tool", 0755},
    {{"dist/plain.txt", 0644, k2001}, "GAME/plain.txt", 0644},
    {{"dist/suid", 06755, k2001}, "GAME/suid", 0755},
    {{"dist/owner-only", 0700, k2001}, "GAME/owner-only", 0700},
    {{"dist/other-only", 0601, k2001}, "GAME/other-only", 0601},
    {{"dist/old.dat", 0444, k1985}, "GAME/old.dat", 0444},
    {{"dist/bin/later.dat", 0664, k2040}, "GAME/bin/later.dat", 0664},
    {{"dist/bin/before-1970.dat", 0600, k1965}, "GAME/bin/before-1970.dat", 0600},
    {{"src/run.sh", 0750, k1985}, "DOCS/RUN.SHC", 0750},
};

fs::path BuildRelease(const ScratchFolder& folder) {
    for (const Expected& file : kFiles) Make(folder, file.source, "bytes of " + file.installed);
    const fs::path manifest =
        WriteManifest(folder, HostSettings() + FileEntry("SETUP.EXE", "src/setup") +
                                  TreeEntry("dist", "name = \"GAME\"\n") + DirectoryEntry("DOCS") +
                                  WordFormEntry("RUN.SH_", "src/run.sh"));
    const fs::path installer = folder / "install.run";
    const Outcome built =
        RunProgram({kQempack, "build", manifest.string(), "-o", installer.string()});
    EXPECT_EQ(built.exitCode, 0) << built.err;
    return installer;
}

// What an earlier install left: a file of another mode and time at one
// name, and a link to a file outside at another.
void PlantEarlierInstall(const ScratchFolder& folder, const fs::path& dest) {
    fs::create_directories(dest / "GAME");
    Make(folder, {"earlier/plain.txt", 0777, k1985}, "earlier");
    fs::copy_file(folder / "earlier/plain.txt", dest / "GAME/plain.txt");
    ASSERT_EQ(chmod((dest / "GAME/plain.txt").c_str(), 04777), 0);
    Make(folder, {"outside", 0600, k1985}, "outside");
    fs::create_symlink(folder / "outside", dest / "GAME/tool");
}

void ExpectInstalled(const fs::path& dest, mode_t mask, const std::string& what) {
    SCOPED_TRACE(what);
    for (const Expected& file : kFiles) {
        const Stat st = StatOf(dest / file.installed);
        EXPECT_FALSE(st.link) << file.installed;
        EXPECT_EQ(st.mode, file.mode & ~mask) << file.installed;
        EXPECT_EQ(st.seconds, file.source.seconds) << file.installed;
        EXPECT_EQ(st.nanoseconds, 0) << file.installed;
        EXPECT_EQ(ReadFile(dest / file.installed), "bytes of " + file.installed);
    }
    EXPECT_EQ(StatOf(dest / "GAME/bin").mode, 0755u & ~mask);
    EXPECT_EQ(StatOf(dest / "DOCS").mode, 0755u & ~mask);
}

TEST(Modes, InstalledAndExtractedWithTheirModeAndTimeUnderEachUmask) {
    ScratchFolder folder;
    const fs::path installer = BuildRelease(folder);
    ASSERT_TRUE(fs::exists(installer));
    for (const auto& [text, mask] :
         std::vector<std::pair<std::string, mode_t>>{{"022", 022}, {"077", 077}}) {
        SCOPED_TRACE("umask " + text);
        const fs::path start = folder / ("start" + text);
        fs::create_directories(start);
        PlantEarlierInstall(folder, start / "DEST");
        InstallOnScreen(installer, start, text);
        ExpectInstalled(start / "DEST", mask, "installed");
        // The link was replaced, not written through.
        EXPECT_EQ(ReadFile(folder / "outside"), "outside");
        EXPECT_EQ(StatOf(folder / "outside").mode, 0600u);
        EXPECT_EQ(StatOf(folder / "outside").seconds, k1985);

        const fs::path x = folder / ("x" + text);
        PlantEarlierInstall(folder, x);
        const Outcome extracted =
            RunProgram(Under(text, {kQempack, "extract", installer.string(), x.string()}));
        ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
        ExpectInstalled(x, mask, "extracted");
        EXPECT_EQ(ReadFile(folder / "outside"), "outside");
    }

    const Outcome checked = RunProgram({kQempack, "check", installer.string()});
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
    const Outcome listed = RunProgram({kQempack, "list", installer.string()});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("  rwxr-xr-x  2001-09-08 01:46:40  GAME/suid\n"), std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("  r--r--r--  1985-03-04 12:34:56  GAME/old.dat\n"),
              std::string::npos);
    EXPECT_NE(listed.out.find("  rw-rw-r--  2040-06-01 00:00:01  GAME/bin/later.dat\n"),
              std::string::npos);
    EXPECT_NE(listed.out.find("  rw-------  1965-10-31 23:59:58  GAME/bin/before-1970.dat\n"),
              std::string::npos);
    EXPECT_NE(listed.out.find("  rwxr-x---  1985-03-04 12:34:56  DOCS/RUN.SHC (stored as"),
              std::string::npos);
    const Outcome json = RunProgram({kQempack, "list", "--json", installer.string()});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find("\"modes_recorded\": true,"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"path\": \"GAME/bin/later.dat\", \"offset\": "), std::string::npos);
    EXPECT_NE(json.out.find("\"mode\": \"664\", \"modified\": \"2040-06-01 00:00:01\", "
                            "\"mtime\": " +
                            std::to_string(k2040) + "}"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"mode\": \"755\", \"modified\": \"2001-09-08 01:46:40\", "
                            "\"mtime\": " +
                            std::to_string(k2001) + "}"),
              std::string::npos);
}

// The place of the first record's tag in an installer's package block,
// which qempack writes first: behind the header, the table and its CRCs.
size_t RecordTagAt(const std::string& bytes) {
    const size_t block = bytes.find("QEMPKG\x1A\x02");
    EXPECT_NE(block, std::string::npos);
    const size_t count = static_cast<uint8_t>(bytes[block + 12]) |
                         static_cast<size_t>(static_cast<uint8_t>(bytes[block + 13])) << 8;
    const size_t at = block + 4138 + count * (89 + 4);
    EXPECT_EQ(bytes.substr(at, 4), "MODE");
    return at;
}

// Installers built before the record: a format 1 block, which the tools
// read without records, and a block whose record the installer does not
// know (as an installer built before it sees the block). They list and
// extract as they always did, 666 less the umask at the time of the
// writing, and the second installs so.
TEST(Modes, AnInstallerWithoutTheRecordWorksAsBefore) {
    ScratchFolder folder;
    const fs::path built = BuildRelease(folder);
    ASSERT_TRUE(fs::exists(built));
    const std::string bytes = ReadFile(built);
    const size_t magic = bytes.find("QEMPKG\x1A\x02");
    ASSERT_NE(magic, std::string::npos);

    std::string formatOne = bytes;
    formatOne[magic + 7] = 1;
    std::string unknownTag = bytes;
    unknownTag.replace(RecordTagAt(bytes), 4, "XXXX");
    for (const auto& [name, changed] : std::vector<std::pair<std::string, std::string>>{
             {"one.run", formatOne}, {"unknown.run", unknownTag}}) {
        SCOPED_TRACE(name);
        const fs::path installer = folder / name;
        WriteFile(installer, changed);
        ASSERT_EQ(chmod(installer.c_str(), 0755), 0);
        const Outcome listed = RunProgram({kQempack, "list", installer.string()});
        ASSERT_EQ(listed.exitCode, 0) << listed.err;
        EXPECT_NE(listed.out.find("modes     not recorded"), std::string::npos) << listed.out;
        EXPECT_EQ(listed.out.find("rwxr-xr-x"), std::string::npos) << listed.out;
        const Outcome json = RunProgram({kQempack, "list", "--json", installer.string()});
        EXPECT_NE(json.out.find("\"modes_recorded\": false,"), std::string::npos) << json.out;
        EXPECT_EQ(json.out.find("\"mode\""), std::string::npos) << json.out;
        const Outcome checked = RunProgram({kQempack, "check", installer.string()});
        EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;

        const int64_t before = static_cast<int64_t>(::time(nullptr));
        const fs::path x = folder / (name + ".x");
        const Outcome extracted =
            RunProgram(Under("022", {kQempack, "extract", installer.string(), x.string()}));
        ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
        // The installer itself never reads the format, only the tags.
        const fs::path start = folder / (name + ".start");
        fs::create_directories(start);
        std::vector<fs::path> written = {x};
        if (name == "unknown.run") {
            InstallOnScreen(installer, start, "022");
            written.push_back(start / "DEST");
        }
        for (const fs::path& dest : written) {
            for (const Expected& file : kFiles) {
                const Stat st = StatOf(dest / file.installed);
                EXPECT_EQ(st.mode, 0644u) << dest / file.installed;
                EXPECT_GE(st.seconds, before) << dest / file.installed;
                EXPECT_EQ(ReadFile(dest / file.installed), "bytes of " + file.installed);
            }
        }
    }
}

// A record that does not fit the table is named by check, refused by
// extract before it writes anything, and passed over by the installer,
// which installs as without one.
TEST(Modes, ADamagedRecordIsToldAndNotUsed) {
    ScratchFolder folder;
    const fs::path built = BuildRelease(folder);
    ASSERT_TRUE(fs::exists(built));
    std::string bytes = ReadFile(built);
    bytes[RecordTagAt(bytes) + 8] = 7;  // the form
    const fs::path installer = folder / "damaged.run";
    WriteFile(installer, bytes);
    ASSERT_EQ(chmod(installer.c_str(), 0755), 0);

    const Outcome checked = RunProgram({kQempack, "check", installer.string()});
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_NE((checked.out + checked.err)
                  .find("the record of modes and times is damaged: its form 7 "
                        "is unknown"),
              std::string::npos)
        << checked.out << checked.err;
    const Outcome extracted =
        RunProgram({kQempack, "extract", installer.string(), (folder / "x").string()});
    EXPECT_EQ(extracted.exitCode, 1);
    EXPECT_FALSE(fs::exists(folder / "x/SETUP.EXE"));
    const Outcome listed = RunProgram({kQempack, "list", installer.string()});
    EXPECT_NE(listed.out.find("modes     damaged, not used: its form 7 is unknown"),
              std::string::npos)
        << listed.out;

    const fs::path start = folder / "start";
    fs::create_directories(start);
    InstallOnScreen(installer, start, "022");
    EXPECT_EQ(StatOf(start / "DEST/GAME/tool").mode, 0644u);
    EXPECT_EQ(ReadFile(start / "DEST/GAME/tool"), "bytes of GAME/tool");
}

}  // namespace
