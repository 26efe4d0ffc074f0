// A hand-made tree with what a Linux tree holds beyond its files' bytes:
// hard links, modes of every kind (0700, 0444, 0750, none at all), folders with modes and
// times of their own (a 0500 folder with content), an empty folder, a link
// and a sparse file. Installed by --target and through the screen, each
// entry arrives as its source is, the hard links as one file, the sparse
// file with the disk room of its data alone; list says so row by row.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "tests/harness/pty_harness.h"
#include "tests/harness/screen_install.h"
#include "tests/qempack/release_fixture.h"

namespace {

namespace fs = std::filesystem;
using qempack_test::HostSettings;
using qempack_test::Outcome;
using qempack_test::ReadFile;
using qempack_test::RunProgram;
using qempack_test::ScratchFolder;
using qempack_test::TreeEntry;
using qempack_test::WriteFile;
using qempack_test::WriteManifest;

const std::string kQempack = QEMPACK_EXE;
constexpr qemtest::Millis kStage{30000};

constexpr int64_t k2001 = 1000000000;  // 2001-09-09 01:46:40 UTC
constexpr int64_t k1985 = 481556096;   // 1985-04-05 13:34:56 UTC
constexpr off_t kSparseBytes = off_t{64} << 20;
constexpr off_t kDataAt = off_t{40} << 20;

enum class Kind { kFile, kSecondName, kDirectory, kLink, kSparse };

// One entry of the tree, below its top, as made and as it must arrive.
struct Row {
    const char* path;
    Kind kind;
    mode_t mode;      // before the umask; a link's is not set
    int64_t seconds;  // for a file and a folder
};

// Folders come before what they hold; the second names after "a.txt".
const Row kRows[] = {
    {"a.txt", Kind::kFile, 0644, k2001},
    {"sub", Kind::kDirectory, 0755, k1985},
    {"sub/b.txt", Kind::kSecondName, 0644, k2001},
    {"c.txt", Kind::kSecondName, 0644, k2001},
    {"own", Kind::kFile, 0700, k1985},
    {"ro.txt", Kind::kFile, 0444, k2001},
    {"no-one", Kind::kFile, 0000, k1985},
    {"grp", Kind::kDirectory, 0750, k2001},
    {"grp/run", Kind::kFile, 0750, k1985},
    {"locked", Kind::kDirectory, 0500, k1985},
    {"locked/inside", Kind::kFile, 0600, k2001},
    {"empty", Kind::kDirectory, 0711, k2001},
    {"lnk", Kind::kLink, 0, 0},
    {"sparse.bin", Kind::kSparse, 0640, k1985},
    // Names the table holds only by stand-ins: the second name and the
    // folder's mode and time are found by the names as the disk has them.
    {"Sub", Kind::kDirectory, 0700, k2001},
    {"Sub/b.txt", Kind::kSecondName, 0644, k2001},
    {"\u65e5\u672c", Kind::kDirectory, 0750, k1985},
    {"\u65e5\u672c/\u8a9e.txt", Kind::kSecondName, 0644, k2001},
};

void SetTime(const fs::path& path, int64_t seconds) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void MakeTree(const fs::path& top) {
    fs::create_directories(top);
    for (const Row& row : kRows) {
        const fs::path path = top / row.path;
        switch (row.kind) {
            case Kind::kFile:
                WriteFile(path, std::string("bytes of ") + row.path);
                break;
            case Kind::kSecondName:
                fs::create_hard_link(top / "a.txt", path);
                break;
            case Kind::kDirectory:
                fs::create_directories(path);
                break;
            case Kind::kLink:
                fs::create_symlink("a.txt", path);
                break;
            case Kind::kSparse: {
                const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(pwrite(fd, "data", 4, kDataAt), 4);
                ASSERT_EQ(ftruncate(fd, kSparseBytes), 0);
                close(fd);
                break;
            }
        }
    }
    // Modes and times last, deepest first: each file made moved its folder's
    // time on, and a 0500 folder takes no file.
    for (auto row = std::rbegin(kRows); row != std::rend(kRows); ++row) {
        if (row->kind == Kind::kLink) continue;
        if (row->kind != Kind::kSecondName) {
            ASSERT_EQ(chmod((top / row->path).c_str(), row->mode), 0);
        }
        SetTime(top / row->path, row->seconds);
    }
}

fs::path BuildRelease(const ScratchFolder& folder) {
    MakeTree(folder / "tree");
    const fs::path manifest =
        WriteManifest(folder, HostSettings() + TreeEntry("tree", "name = \"TOP\"\n"));
    const fs::path installer = folder / "install.run";
    const Outcome built =
        RunProgram({kQempack, "build", manifest.string(), "-o", installer.string()});
    EXPECT_EQ(built.exitCode, 0) << built.err;
    return installer;
}

void ExpectAsTheSources(const fs::path& dest, const std::string& how) {
    SCOPED_TRACE(how);
    struct stat first {};
    ASSERT_EQ(lstat((dest / "a.txt").c_str(), &first), 0);
    nlink_t names = 1;
    for (const Row& row : kRows) names += row.kind == Kind::kSecondName ? 1 : 0;
    EXPECT_EQ(first.st_nlink, names) << "one file of every name";
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.path);
        const fs::path path = dest / row.path;
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        if (row.kind == Kind::kLink) {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(fs::read_symlink(path), "a.txt");
            continue;
        }
        EXPECT_EQ(st.st_mode & 07777, row.mode & ~mode_t{022});
        EXPECT_EQ(st.st_mtim.tv_sec, row.seconds);
        switch (row.kind) {
            case Kind::kFile:
                EXPECT_EQ(ReadFile(path), std::string("bytes of ") + row.path);
                break;
            case Kind::kSecondName:
                EXPECT_EQ(st.st_ino, first.st_ino);
                EXPECT_EQ(st.st_dev, first.st_dev);
                break;
            case Kind::kDirectory:
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                break;
            case Kind::kSparse: {
                EXPECT_EQ(st.st_size, kSparseBytes);
                // The data's block or two, never the zeros around it.
                EXPECT_LT(st.st_blocks * 512, 1 << 20);
                const int fd = open(path.c_str(), O_RDONLY);
                char bytes[6] = {};
                EXPECT_EQ(pread(fd, bytes, 6, kDataAt - 1), 6);
                close(fd);
                EXPECT_EQ(std::string(bytes, 6), std::string("\0data\0", 6));
                break;
            }
            case Kind::kLink:
                break;
        }
    }
    EXPECT_TRUE(fs::is_empty(dest / "empty"));
}

// The start folder of a run: its archive copy is given back whole.
void ExpectNoArchiveCopy(const fs::path& start) {
    EXPECT_FALSE(fs::exists(start / "TEMPINST.QEM"));
}

std::vector<std::string> Under022(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/bin/sh", "-c", "umask 022 && exec \"$@\"", "sh"});
    return argv;
}

TEST(Metadata, ATreeInstallsWithItsHardLinksModesFolderTimesAndHoles) {
    ScratchFolder folder;
    const fs::path installer = BuildRelease(folder);
    ASSERT_TRUE(fs::exists(installer));
    // Stored once: the names take the bytes of one.
    const Outcome listed = RunProgram({kQempack, "list", installer.string()});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    for (const char* row : {"  rw-r--r--  2001-09-09 01:46:40  TOP/c.txt = TOP/a.txt\n",
                            "  rw-r--r--  2001-09-09 01:46:40  TOP/sub/b.txt = TOP/a.txt\n",
                            "  rw-r--r--  2001-09-09 01:46:40  TOP/Sub/b.txt = TOP/a.txt\n",
                            "  rwxr-x---  2001-09-09 01:46:40  TOP/grp/\n",
                            "  r-x------  1985-04-05 13:34:56  TOP/locked/\n",
                            "  rwx--x--x  2001-09-09 01:46:40  TOP/empty/\n",
                            "  r--r--r--  2001-09-09 01:46:40  TOP/ro.txt\n", "  rwxrwxrwx  "}) {
        EXPECT_NE(listed.out.find(row), std::string::npos) << row << listed.out;
    }
    const Outcome json = RunProgram({kQempack, "list", "--json", installer.string()});
    EXPECT_NE(json.out.find("\"second_name_of\": 2}"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"path\": \"TOP/grp\", \"mode\": \"750\""), std::string::npos)
        << json.out;
    const Outcome checked = RunProgram({kQempack, "check", installer.string()});
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;

    const fs::path byTarget = folder / "target-start";
    fs::create_directories(byTarget);
    const Outcome installed = RunProgram(
        Under022({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" --target \"$2\"", byTarget.string(),
                  installer.string(), (folder / "by-target").string()}));
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    ExpectAsTheSources(folder / "by-target/TOP", "by --target");
    ExpectNoArchiveCopy(byTarget);

    const fs::path onScreen = folder / "screen-start";
    fs::create_directories(onScreen);
    qemtest::SpawnOptions options;
    options.argv = Under022({installer.string()});
    options.cwd = onScreen.string();
    ASSERT_EQ(qemtest::InstallThroughTheScreen(std::move(options), "DEST", kStage).problem, "");
    ExpectAsTheSources(onScreen / "DEST/TOP", "through the screen");
    ExpectNoArchiveCopy(onScreen);

    // A second install over the first: the names stay one file, the folders
    // get their modes again, the read-only ones too.
    const Outcome again = RunProgram(
        Under022({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" --target \"$2\"", byTarget.string(),
                  installer.string(), (folder / "by-target").string()}));
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    ExpectAsTheSources(folder / "by-target/TOP", "over an earlier install");

    const Outcome extracted =
        RunProgram(Under022({kQempack, "extract", installer.string(), (folder / "x").string()}));
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    struct stat a {};
    struct stat b {};
    ASSERT_EQ(stat((folder / "x/TOP/a.txt").c_str(), &a), 0);
    ASSERT_EQ(stat((folder / "x/TOP/sub/b.txt").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << "extract keeps the hard links too";
    ASSERT_EQ(stat((folder / "x/TOP/Sub/b.txt").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << "by the names as the disk had them";
}

// A windows or dos release has no second names: each is stored as a copy,
// and the build says so.
TEST(Metadata, AReleaseWithoutHardLinksSaysItStoresCopies) {
    ScratchFolder folder;
    WriteFile(folder / "tree/a.txt", "shared");
    fs::create_hard_link(folder / "tree/a.txt", folder / "tree/b.txt");
    const std::string settings =
        "target   = \"windows\"\nreleaser = \"TESTERS\"\n"
        "date     = \"28-02-98\"\ntime     = \"02:20\"\n"
        "splash   = \"blank.bin\"\n";
    const fs::path manifest = WriteManifest(folder, settings + TreeEntry("tree", ""));
    const fs::path installer = folder / "install.exe";
    const Outcome built =
        RunProgram({kQempack, "build", manifest.string(), "-o", installer.string()});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    EXPECT_NE(built.err.find("1 file of the trees is another name (hard link) of a file"),
              std::string::npos)
        << built.err;
    const Outcome listed = RunProgram({kQempack, "list", installer.string()});
    EXPECT_EQ(listed.out.find(" = "), std::string::npos) << listed.out;
}

}  // namespace
