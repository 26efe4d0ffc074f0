// The windows platform's file, directory and program services under Wine:
// the probe program (programs/files_probe.cpp) calls them on commands, and
// the tests look at what it left on the host side, where Wine's drive Z: is
// the host's root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/hardening/release_kit.h"
#include "tests/windows/probe_run.h"
#include "tests/windows/wine_machine.h"

namespace wintest {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Names a run of the layer left beside the files it replaced.
std::vector<std::string> Leftovers(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".qem-new-", 0) == 0) names.push_back(name);
    }
    return names;
}

TEST(WindowsFiles, WritesReadsSeeksRenamesAndErases) {
    WineMachine wine;
    const fs::path dir = wine.Scratch();
    WineRun run = Probe(wine,
                        "write|NOTES.TXT|abcdefgh\n"
                        "read|notes.txt|2|1\n"  // records of 2 bytes, from the second
                        "write|notes.txt|xyz\n"
                        "read|NOTES.TXT\n"
                        "rename|notes.txt|Final.txt\n"
                        "write|GONE|x\n"
                        "erase|gone\n"
                        "mkdir|Sub\n"
                        "write|sub/inner.txt|in\n"
                        "find|SUB|16\n"
                        "find|sub|0\n"
                        "find|final.txt|0\n"
                        "find|nothing|16\n"
                        "find|nodir\\x|16\n"
                        "mkdiru|sub\n"
                        "mkdiru|none\\deeper\n"
                        "end|7\n",
                        dir);
    EXPECT_EQ(run.exitCode, 7) << run.Describe();
    EXPECT_EQ(run.out,
              "length: 4\nend: 0\nread: cdefgh\nend: 1\n"
              "length: 3\nend: 0\nread: xyz\nend: 1\n"
              "renamed: Final.txt\n"
              "find: 0\nfind: 18\nfind: 0\nfind: 2\nfind: 3\n"
              "mkdir: 5\nmkdir: 3\n")
        << run.Describe();
    // The name keeps the case it was made in; a rename gives the new one.
    EXPECT_EQ(Slurp(dir / "Final.txt"), "xyz");
    EXPECT_FALSE(fs::exists(dir / "NOTES.TXT"));
    EXPECT_FALSE(fs::exists(dir / "GONE"));
    EXPECT_EQ(Slurp(dir / "Sub" / "inner.txt"), "in");
    EXPECT_TRUE(Leftovers(dir).empty());
}

TEST(WindowsFiles, FailuresStopWithDosNumbers) {
    WineMachine wine;
    const fs::path dir = wine.Scratch();
    fs::create_directories(dir / "dir");
    Put(dir / "short.txt", "abc");
    // `named`: what the words end with, the path the failing call was
    // about ("@" the scratch directory's Windows path); null: not looked at.
    struct Row {
        const char* commands;
        int number;
        int line;
        const char* named = nullptr;
    };
    const Row rows[] = {
        {"read|missing.txt", 2, 1, "opening @\\missing.txt, which is not there"},
        {"read|nodir\\file.txt", 3, 1, "opening @\\nodir\\file.txt, whose directory is not there"},
        {"write|nodir\\file.txt|x", 3, 1},
        {"write|dir|x", 5, 1,
         "making @\\dir, which is a directory"},                 // a directory at a file's name
        {"read|dir", 5, 1},                                      // nor is one read as a file
        {"write|Q:\\file.txt|x", 15, 1, "making Q:\\file.txt"},  // a drive Wine does not have
        {"cd|Q:\\", 15, 1},
        {"write|a*b.txt|x", 3, 1, "making @\\a*b.txt"},  // wildcards are no name
        {"write|a?b.txt|x", 3, 1},
        {"write|a<b|x", 3, 1},  // nor what Windows keeps out of names
        {"write|NUL|x", 3, 1},  // nor a device's name, with any extension
        {"write|com1.txt|x", 3, 1},
        {"write|trail.|x", 3, 1},  // nor what Windows would drop from a name
        {"readpast|short.txt|4", 100, 1, "reading @\\short.txt"},
        {"wrongway|short.txt", 5, 1},
        {"rename|short.txt|dir", 5, 1},
        {"rename|missing.txt|other", 2, 1},
        {"mkdir|dir", 5, 1},
        {"enter|missing", 3, 1},
        {"enter|short.txt", 3, 1, "entering the directory @\\short.txt, which is a file"},
        {"link|new|target", 1, 1},  // releases for Windows carry no links
        {"own|dir|x", 5, 1},
        {"ownread|short.txt", 5, 1},  // no archive copy was made by this run
        {"stop|162", 162, 1},
    };
    for (const Row& row : rows) {
        WineRun run = Probe(wine, row.commands, dir);
        EXPECT_EQ(run.exitCode, row.number) << row.commands << "\n" << run.Describe();
        EXPECT_EQ(run.out, Report(row.number, row.line)) << row.commands;
        EXPECT_EQ(run.err.rfind("installer: ", 0), 0u) << row.commands << "\n" << run.err;
        if (row.named != nullptr) {
            std::string named = std::string(" (while ") + row.named + ")";
            const size_t at = named.find('@');
            if (at != std::string::npos) named.replace(at, 1, WineMachine::WindowsPath(dir));
            const size_t found = run.err.find(named);
            ASSERT_NE(found, std::string::npos) << run.err << "should name " << named;
            EXPECT_TRUE(run.err.compare(found + named.size(), 1, "\r") == 0 ||
                        run.err.compare(found + named.size(), 1, "\n") == 0)
                << run.err;
        }
    }
    EXPECT_EQ(Slurp(dir / "short.txt"), "abc");
    EXPECT_TRUE(fs::is_directory(dir / "dir"));
    EXPECT_TRUE(Leftovers(dir).empty());
}

TEST(WindowsFiles, ExpandPathGivesTheTruename) {
    WineMachine wine;
    const fs::path dir = wine.Scratch();
    fs::create_directories(dir / "Mixed" / "Inner");
    const std::string here = WineMachine::WindowsPath(dir);
    struct Row {
        std::string path, expanded;
    };
    const std::vector<Row> rows = {
        {"", here + "\\"},
        {"name.txt", here + "\\name.txt"},
        {".\\a\\..\\b", here + "\\b"},
        {"mixed/inner/NEW/", here + "\\Mixed\\Inner\\NEW\\"},  // disk case, then typed case
        {"MIXED\\.\\..\\MIXED", here + "\\Mixed"},
        {"\\tmp", "Z:\\tmp"},
        {"z:\\TMP\\..\\..\\tmp", "Z:\\tmp"},  // nothing above a root
        {"c:x", "C:\\x"},                     // another drive's own current directory
        {"q:\\x\\y", "Q:\\x\\y"},             // a drive that is not there stays as typed
        {"ZZ*?", here + "\\ZZ*?"},
    };
    std::string commands;
    for (const Row& row : rows) commands += "expand|" + row.path + "\n";
    // Cut at 255 characters, the text ends in a wildcard so as to name nothing.
    commands += "expand|" + std::string(250, 'x') + "\n";
    WineRun run = Probe(wine, commands, dir);
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    std::string expected;
    for (const Row& row : rows) expected += "expand: " + row.expanded + "\n";
    std::string cut = here + "\\" + std::string(250, 'x');
    cut.resize(255);
    cut.back() = '?';
    expected += "expand: " + cut + "\n";
    EXPECT_EQ(run.out, expected);
}

TEST(WindowsFiles, CurrentDirectoryOwnPathAndDrives) {
    WineMachine wine;
    const fs::path dir = wine.Scratch();
    fs::create_directories(dir / "Sub" / "Deeper");
    const std::string here = WineMachine::WindowsPath(dir);
    WineRun run = Probe(wine,
                        "pwd\n"
                        "enter|SUB\n"  // current in the disk's case
                        "pwd\n"
                        "cd|deeper\n"
                        "pwd\n"
                        "write|mark.txt|m\n"
                        "cd|C:\\\n"  // the other drive becomes current
                        "pwd\n"
                        "cd|Z:..\n"  // drive Z: kept its own current directory
                        "pwd\n"
                        "self\n",
                        dir);
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    EXPECT_EQ(run.out, "pwd: " + here + "\npwd: " + here + "\\Sub\npwd: " + here +
                           "\\Sub\\Deeper\npwd: C:\\\npwd: " + here + "\\Sub\nself: " +
                           WineMachine::WindowsPath(WindowsProgram("files_probe.exe")) + "\n");
    EXPECT_EQ(Slurp(dir / "Sub" / "Deeper" / "mark.txt"), "m");
}

// Names are CP437 to the installer and Unicode to Windows; a directory
// whose name CP437 cannot write cannot be made current again by its text.
TEST(WindowsFiles, NamesInCodePage437) {
    WineMachine wine;
    const fs::path dir = wine.Scratch();
    fs::create_directories(dir / "Caf\xc3\xa9");       // "Café"
    fs::create_directories(dir / "euro\xe2\x82\xac");  // "euro€"
    WineRun run = Probe(wine,
                        "write|caf\x82\\na\x8bve.txt|x\n"  // "café\\naïve.txt"
                        "expand|CAF\x82\\new\n",
                        dir);
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    EXPECT_EQ(run.out, "expand: " + WineMachine::WindowsPath(dir) + "\\Caf\x82\\new\n");
    EXPECT_EQ(Slurp(dir / "Caf\xc3\xa9" / "na\xc3\xafve.txt"), "x");
    WineRun lost = Probe(wine, "expand|a\npwd\n", dir / "euro\xe2\x82\xac");
    EXPECT_EQ(lost.exitCode, 3) << lost.Describe();
    EXPECT_EQ(lost.out, "expand: " + WineMachine::WindowsPath(dir) + "\\euro?\\a\n" + Report(3, 2));
}

TEST(WindowsFiles, ReplacedAtTheCloseAndKeptOnFailure) {
    WineMachine wine;
    const fs::path dir = wine.Scratch();
    Put(dir / "keep.txt", "old");
    Put(dir / "target.txt", "the link's target");
    fs::create_symlink("target.txt", dir / "link.txt");
    // Fails while the new content is being written: the old file stays, and
    // the file being made goes, whether it was new or replacing.
    WineRun failed = Probe(wine, "fail|keep.txt|partial|42\n", dir);
    EXPECT_EQ(failed.exitCode, 42) << failed.Describe();
    EXPECT_EQ(Slurp(dir / "keep.txt"), "old");
    WineRun failedNew = Probe(wine, "fail|fresh.txt|partial|42\n", dir);
    EXPECT_EQ(failedNew.exitCode, 42) << failedNew.Describe();
    EXPECT_FALSE(fs::exists(dir / "fresh.txt"));
    EXPECT_TRUE(Leftovers(dir).empty());

    // A link at the name is replaced by the file, never written through.
    WineRun run = Probe(wine, "write|keep.txt|new\nwrite|LINK.TXT|replaced\n", dir);
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    EXPECT_EQ(Slurp(dir / "keep.txt"), "new");
    EXPECT_FALSE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(Slurp(dir / "link.txt"), "replaced");
    EXPECT_EQ(Slurp(dir / "target.txt"), "the link's target");
    EXPECT_TRUE(Leftovers(dir).empty());
}

TEST(WindowsFiles, StampsTheTimeAtTheClose) {
    WineMachine wine;
    const fs::path dir = wine.Scratch();
    // 2001-09-09 01:46:40 UTC; DOS words for 2019-06-15 13:45:30 local time.
    const uint32_t dosTime = (13u << 11) | (45u << 5) | (30u / 2);
    const uint32_t dosDate = ((2019u - 1980u) << 9) | (6u << 5) | 15u;
    const uint32_t words = dosTime | (dosDate << 16);
    WineRun run = Probe(wine,
                        "stamp|SECONDS.TXT|s|1|1000000000|0\n"
                        "stamp|WORDS.TXT|w|2|" +
                            std::to_string(words) +
                            "|0\n"
                            "stamp|NONE.TXT|n|0|0|0\n",
                        dir);
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    struct stat status;
    ASSERT_EQ(stat((dir / "SECONDS.TXT").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, 1000000000);
    struct tm local = {};
    local.tm_year = 2019 - 1900;
    local.tm_mon = 5;
    local.tm_mday = 15;
    local.tm_hour = 13;
    local.tm_min = 45;
    local.tm_sec = 30;
    local.tm_isdst = -1;
    ASSERT_EQ(stat((dir / "WORDS.TXT").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, mktime(&local));
    ASSERT_EQ(stat((dir / "NONE.TXT").c_str(), &status), 0);
    EXPECT_GT(status.st_mtime, 1000000000);
    EXPECT_EQ(Slurp(dir / "WORDS.TXT"), "w");
}

TEST(WindowsFiles, AFullDiskFailsWithDiskWriteAndKeepsTheOldFile) {
    std::string why;
    if (!hardening::PrivateMounts(&why)) GTEST_SKIP() << why;
    WineMachine wine;
    const fs::path disk = wine.Scratch() / "disk";
    hardening::MountSmallDisk(disk, 256 * 1024);
    Put(disk / "big.bin", "old content");
    WineRun run = Probe(wine, "fill|big.bin|1024\n", disk);
    EXPECT_EQ(run.exitCode, 101) << run.Describe();
    EXPECT_EQ(run.out, Report(101, 1));
    EXPECT_EQ(Slurp(disk / "big.bin"), "old content");
    WineRun fresh = Probe(wine, "fill|new.bin|1024\n", disk);
    EXPECT_EQ(fresh.exitCode, 101) << fresh.Describe();
    EXPECT_FALSE(fs::exists(disk / "new.bin"));
    EXPECT_TRUE(Leftovers(disk).empty());
    hardening::UnmountBelow(wine.Scratch());
}

TEST(WindowsFiles, ArchiveCopyIsPrivateAndReplacesOnlyTheUsersOwn) {
    WineMachine wine;
    const fs::path dir = wine.Scratch();
    Put(dir / "theirs.arc", "another user's");
    ASSERT_EQ(chown((dir / "theirs.arc").c_str(), kNobody, kNogroup), 0);
    Put(dir / "mine.arc", "an earlier run's copy");
    Put(dir / "target", "kept");
    fs::create_symlink("target", dir / "link.arc");

    WineRun theirs = Probe(wine, "own|theirs.arc|x\n", dir);
    EXPECT_EQ(theirs.exitCode, 5) << theirs.Describe();
    EXPECT_EQ(Slurp(dir / "theirs.arc"), "another user's");

    WineRun mine = Probe(wine,
                         "own|mine.arc|archive\n"
                         "ownread|MINE.ARC\n"
                         "ownread|mine.arc\n"
                         "ownerase|mine.arc\n"
                         "own|link.arc|copy\n",
                         dir);
    ASSERT_EQ(mine.exitCode, 0) << mine.Describe();
    EXPECT_EQ(mine.out, "own: archive\nown: archive\n");
    EXPECT_FALSE(fs::exists(dir / "mine.arc"));
    // A link at the name is replaced itself; what it led to stays.
    EXPECT_FALSE(fs::is_symlink(dir / "link.arc"));
    EXPECT_EQ(Slurp(dir / "target"), "kept");
    // Nobody but its owner may open the copy.
    struct stat status;
    ASSERT_EQ(stat((dir / "link.arc").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07, 0u) << std::oct << status.st_mode;
}

// Another user swaps the copy between its close and its opening again; the
// program holds it open all the while, which Windows' sharing protects, but
// a change by the host underneath (as by anything that ignores sharing)
// must still be noticed.
TEST(WindowsFiles, ArchiveCopySwappedAfterItsCloseIsRefused) {
    WineMachine wine;
    const fs::path dir = wine.Scratch();
    struct Row {
        const char* name;
        void (*swap)(const fs::path& dir);
    };
    const Row rows[] = {
        {"another file renamed over it",
         [](const fs::path& d) {
             Put(d / "forged", "forged!");
             fs::rename(d / "forged", d / "copy.arc");
         }},
        {"changed in place",
         [](const fs::path& d) { std::ofstream(d / "copy.arc", std::ios::app) << "more"; }},
        {"a link put in its place",
         [](const fs::path& d) {
             Put(d / "forged", "archive");
             fs::remove(d / "copy.arc");
             fs::create_symlink("forged", d / "copy.arc");
         }},
    };
    for (const Row& row : rows) {
        fs::remove(dir / "closed");
        fs::remove(dir / "swapped");
        std::thread other([&] {
            for (int i = 0; i < 3000 && !fs::exists(dir / "closed"); ++i) usleep(10000);
            row.swap(dir);
            Put(dir / "swapped", "");
        });
        WineRun run = Probe(wine,
                            "own|copy.arc|archive\n"
                            "mark|closed\n"
                            "wait|swapped\n"
                            "ownread|copy.arc\n",
                            dir);
        other.join();
        EXPECT_EQ(run.exitCode, 5) << row.name << "\n" << run.Describe();
        EXPECT_EQ(run.out, Report(5, 4)) << row.name;
        fs::remove(dir / "copy.arc");
    }
}

// The copy in a directory that every user may write to, as /tmp: another
// user's file there is theirs to keep, whoever runs the installer.
TEST(WindowsFiles, ArchiveCopyOfASecondUserRefusesTheFirstUsersFile) {
    hardening::Scratch shared;
    fs::permissions(shared.path(), fs::perms::all | fs::perms::sticky_bit);
    Put(shared / "copy.arc", "root's");
    WineMachine wine(kNobody, kNogroup);
    WineRun run = Probe(wine, "own|copy.arc|x\n", shared.path());
    EXPECT_EQ(run.exitCode, 5) << run.Describe();
    EXPECT_EQ(Slurp(shared / "copy.arc"), "root's");
    WineRun fresh = Probe(wine, "own|fresh.arc|nobody's\nownread|fresh.arc\n", shared.path());
    EXPECT_EQ(fresh.exitCode, 0) << fresh.Describe();
    EXPECT_EQ(fresh.out, "own: nobody's\n");
}

// Below the destination a directory is written into only when it is the
// user's, an administrator's or the destination owner's, and a link is
// followed only when it is the user's own. Wine shows a host link to a
// directory as a reparse point whose owner is that of the directory it
// leads to, and every other user's entry as Anonymous's.
TEST(WindowsFiles, EntersOnlyTheUsersLinksAndDirectoriesOfTrustedOwners) {
    WineMachine wine;
    const fs::path dir = wine.Scratch();
    fs::create_directories(dir / "mine");
    fs::create_directories(dir / "theirs");
    fs::create_directories(dir / "shared" / "sub");
    for (const fs::path& path : {dir / "theirs", dir / "shared", dir / "shared" / "sub"}) {
        ASSERT_EQ(chown(path.c_str(), kNobody, kNogroup), 0);
        fs::permissions(path, fs::perms::all);
    }
    fs::create_directory_symlink("mine", dir / "to_mine");
    fs::create_directory_symlink("theirs", dir / "to_theirs");
    const std::string here = WineMachine::WindowsPath(dir);
    const std::string anonymous = "NT AUTHORITY\\ANONYMOUS LOGON";
    struct Row {
        const char* name;
        std::string commands;
        int exitCode;
        fs::path written;     // where in.txt lands when entered
        std::string refused;  // what the failure's words say of the entry refused
    };
    const Row rows[] = {
        {"the user's own link", "hold|.\nenterdest\nenter|to_mine\nwrite|in.txt|x\n", 0,
         dir / "mine", ""},
        {"another user's link",
         "hold|.\nenterdest\nenter|TO_THEIRS\nwrite|in.txt|x\n",
         5,
         {},
         "the link " + here + "\\TO_THEIRS belongs to " + anonymous},
        {"another user's directory",
         "hold|.\nenterdest\nenter|theirs\nwrite|in.txt|x\n",
         5,
         {},
         "the directory " + here + "\\theirs belongs to " + anonymous},
        {"another user's directory, no destination held",
         "enter|theirs\nwrite|in.txt|x\n",
         5,
         {},
         "the directory " + here + "\\theirs belongs to " + anonymous},
        {"the destination owner's directory", "hold|shared\nenterdest\nenter|sub\nwrite|in.txt|x\n",
         0, dir / "shared" / "sub", ""},
    };
    for (const Row& row : rows) {
        WineRun run = Probe(wine, row.commands, dir);
        EXPECT_EQ(run.exitCode, row.exitCode) << row.name << "\n" << run.Describe();
        if (!row.written.empty()) {
            EXPECT_EQ(Slurp(row.written / "in.txt"), "x") << row.name;
        }
        if (!row.refused.empty()) {
            EXPECT_NE(run.err.find(row.refused), std::string::npos) << row.name << "\n" << run.err;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "theirs" / "in.txt"));
}

TEST(WindowsFiles, RunsAProgramWithTheTailAsItsOneArgument) {
    WineMachine wine;
    const std::string child = WineMachine::WindowsPath(WindowsProgram("exit_with.exe"));
    const std::vector<std::string> tails = {
        "plain", "two words", "\"quoted\"", "back\\slash\\", "a\\\"b", "C:\\Program Files\\",
    };
    std::string commands;
    std::string expected;
    for (const std::string& tail : tails) {
        commands += "run|" + child + "|" + tail + "\n";
        expected += tail + "\r\nstarted: 1\n";
    }
    commands += "run|" + child + "|\n";  // no tail, no argument
    expected += "started: 1\n";
    commands += "run|missing.exe|x\n";
    expected += "started: 0\n";
    WineRun run = Probe(wine, commands);
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    EXPECT_EQ(run.out, expected);
}

// A parent that ignores Ctrl-C hands that on to its children; the program
// the installer runs must get its Ctrl-C as it would from a shell.
TEST(WindowsFiles, RunsAProgramThatTakesCtrlC) {
    WineMachine wine;
    const std::string child = WineMachine::WindowsPath(WindowsProgram("ctrl_state.exe"));
    WineRun run = Probe(wine, "ignorectrlc\nrawrun|" + child + "\nrun|" + child + "|\n");
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    EXPECT_EQ(run.out, "ignores ctrl-c: 1\r\nignores ctrl-c: 0\r\nstarted: 1\n");
}

}  // namespace
}  // namespace wintest
