// The host installer as a script starts it: its options, run from plain
// pipes with no terminal anywhere, against releases of the tests' own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "tests/hardening/release_kit.h"

namespace hardening {
namespace {

// Builds small releases, starts their installer with command lines, and compares the exit code,
// both output streams and the files left behind with what is expected. A release's table of
// entries is also its own answer: a directory entry sets the place of the files after it, so the
// expected tree and listing follow from the table. Folder keeps the release in one directory and
// starts the installer in another, so what a run leaves stands alone there. Two tests also install
// through a pseudo-terminal and compare the outcome.
const std::vector<Entry> kTree = {
    {Entry::kFile, "README.TXT", Pattern(1500, 11)},
    {Entry::kDirectory, "DOCS", ""},
    {Entry::kFile, "GUIDE.TXT", Pattern(7000, 12)},
    {Entry::kWordForm, "NOTES.TX_", Pattern(3000, 13)},
    {Entry::kDirectory, "DOCS\\PICS", ""},
    {Entry::kFile, "A.BIN", Pattern(40000, 14)},
    {Entry::kDirectory, "DATA", ""},
    {Entry::kFile, "EMPTY.DAT", ""},
};

// What --list and --verbose name, in table order.
const std::vector<std::string> kTreeNames = {"README.TXT",     "DOCS/",         "DOCS/GUIDE.TXT",
                                             "DOCS/NOTES.TXC", "DOCS/PICS/",    "DOCS/PICS/A.BIN",
                                             "DATA/",          "DATA/EMPTY.DAT"};

// Splits at newlines and drops them. A newline at the very end adds no empty line, and empty text
// gives an empty list, on which front() must not be called.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The files below `root` and their sizes, to show what a tree holds.
std::string Names(const fs::path& root) {
    // TreeOf lists regular files, so a directory without files does not show here.
    std::string names;
    for (const auto& [name, bytes] : TreeOf(root)) {
        names += name + " " + std::to_string(bytes.size()) + "\n";
    }
    return names;
}

// One release and an empty directory to start it in. The scratch directory is declared first, so
// it is destroyed last, after the members whose paths lie in it.
struct Folder {
    Scratch scratch;
    Release release;
    fs::path start;

    explicit Folder(const std::vector<Entry>& entries = kTree,
                    const std::string& compression = "") {
        // build and start are siblings: the sources, the installer and the reports of screen runs
        // lie outside start, where the tests look for leftovers.
        release = BuildRelease(scratch / "build", entries, {.compression = compression});
        start = scratch / "start";
        fs::create_directories(start);
    }
    PipeOutcome Run(const std::vector<std::string>& args, bool unprivileged = false) {
        // An unprivileged run goes through setpriv as user 65534, which takes a superuser to
        // start.
        return RunFromPipe(release, args, {.startDir = start, .unprivileged = unprivileged});
    }
};

TEST(TargetOption, InstallsATreeFromAPipeAsTheScreenDoes) {
    Folder f;
    // A relative target counts from the start directory, so this one appears as start/DEST.
    const PipeOutcome piped = f.Run({"--target", "DEST"});
    EXPECT_EQ(piped.exitCode, 0) << piped.out << piped.err;
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(piped.err, "") << "standard error is no terminal: no bar";
    // Compared inside EXPECT_TRUE, so a mismatch prints names and sizes instead of some 50000
    // bytes of binary contents.
    EXPECT_TRUE(TreeOf(f.start / "DEST") == InstalledTree(kTree)) << Names(f.start / "DEST");
    EXPECT_TRUE(fs::is_directory(f.start / "DEST" / "DATA"));

    InstallerRun screen(f.release, {.startDir = f.start});
    // Asserted, since the keys below make sense only once the panel shows.
    ASSERT_TRUE(screen.Destination("SCREEN")) << screen.Dump();
    // This space answers the panel and starts the unpacking; the second one, after AtDone, ends
    // the program.
    screen.Key(" ");
    ASSERT_TRUE(screen.AtDone()) << screen.Dump();
    screen.Key(" ");
    ASSERT_TRUE(screen.End().Exited(0)) << screen.Dump();
    EXPECT_TRUE(TreeOf(f.start / "SCREEN") == TreeOf(f.start / "DEST"))
        << Names(f.start / "SCREEN");
    // Nothing else is left: the archive copy went both times.
    std::vector<std::string> left;
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    for (const auto& e : fs::directory_iterator(f.start)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"DEST", "SCREEN"}));
}

TEST(TargetOption, VerboseTellsThePanelThenEveryEntryAndQuietNothing) {
    Folder f;
    const PipeOutcome verbose = f.Run({"--target", "V", "--verbose"});
    ASSERT_EQ(verbose.exitCode, 0) << verbose.err;
    std::vector<std::string> lines = Lines(verbose.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "releaser: TESTERS, date: 28-02-98, time: 02:20");
    // With the panel's line gone, the eight lines left must match the table one for one,
    // directories included.
    lines.erase(lines.begin());
    EXPECT_EQ(lines, kTreeNames);

    const PipeOutcome quiet = f.Run({"--quiet", "--target", "Q"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");
    EXPECT_TRUE(TreeOf(f.start / "Q") == InstalledTree(kTree)) << Names(f.start / "Q");
}

// A destination the editor would have opened again on cannot wait for a
// user: the run fails with the number the directory's making gave, and
// goes as Esc would, with its archive copy.
TEST(TargetOption, ADestinationThatCanBeNeitherFoundNorMadeFails) {
    Folder f;
    struct Case {
        std::string target;
        int number;
        std::string named;  // what the words end with, "@" the start directory
    } cases[] = {
        {"MISSING/DEST", 3, "making the destination @/MISSING/DEST, whose directory is not there"},
        {"/", 5, "making the destination /"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const PipeOutcome run = f.Run({"--target", c.target});
        EXPECT_EQ(run.exitCode, c.number) << run.err;
        EXPECT_EQ(run.out, "Runtime error 00" + std::to_string(c.number) + " at 00F0:0005.\n");
        EXPECT_NE(run.err.find("installer: the destination can be neither found nor made"),
                  std::string::npos)
            << run.err;
        std::string named = " (while " + c.named + ")\n";
        if (const size_t at = named.find('@'); at != std::string::npos) {
            named.replace(at, 1, f.start.string());
        }
        EXPECT_TRUE(run.err.ends_with(named)) << run.err << "should end with " << named;
        EXPECT_TRUE(fs::is_empty(f.start));
    }
}

// Nothing is written for a command line the installer refuses: not even
// the archive copy.
TEST(Options, ARefusedCommandLineExitsTwoWritingNothing) {
    Folder f;
    const std::vector<std::vector<std::string>> lines = {
        {"--bogus"},
        {"extra"},
        {"--target"},
        {"--target", "--verbose"},
        {"--list", "--check"},
        {"--target", "A", "--target", "B"},
        {"--verbose"},
        {"--list", "--quiet"},
        {"--target", "DEST", "--verbose", "--quiet"},
        {"--target", std::string(44, 'D')},
        {"--target", "TAB\tNAME"},
        {"--target", "BELL\x07"},
        {"--target", "\xe2\x82\xac"},  // a euro sign: no CP437 form
        {"--target", "\x1b[A"},        // what the Up key sends
    };
    for (const std::vector<std::string>& args : lines) {
        SCOPED_TRACE(args.back());
        const PipeOutcome run = f.Run(args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err, "");
        EXPECT_TRUE(fs::is_empty(f.start));
    }
    // Too long a path is told with the way to a shorter one, which installs.
    const PipeOutcome tooLong = f.Run({"--target", std::string(44, 'D')});
    EXPECT_NE(tooLong.err.find(": it is 44 characters long; the destination field holds 43: cd "
                               "to a folder nearer to it and give the path from there\n"),
              std::string::npos)
        << tooLong.err;
    // The longest destination the field takes still installs.
    const PipeOutcome longest = f.Run({"--target", std::string(43, 'D')});
    EXPECT_EQ(longest.exitCode, 0) << longest.out << longest.err;
}

TEST(Options, CheckSaysWholeOrDamagedAndWritesNothing) {
    Folder f;
    const PipeOutcome whole = f.Run({"--check"});
    EXPECT_EQ(whole.exitCode, 0) << whole.out;
    EXPECT_EQ(whole.out.rfind("whole: 5 files", 0), 0u) << whole.out;

    Release damaged = f.release;
    FlipPayloadByte(damaged, 1500 + 7000 + 100);
    PipeOutcome run = RunFromPipe(damaged, {"--check"}, {.startDir = f.start});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out.rfind("damaged:", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("in the file \"DOCS/NOTES.TX_\"; download the installer again\n"),
              std::string::npos)
        << run.out;

    fs::resize_file(damaged.installer, damaged.imageLength + 5000);
    run = RunFromPipe(damaged, {"--check"}, {.startDir = f.start});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("cut short in the file \"DOCS/GUIDE.TXT\""), std::string::npos)
        << run.out;
    EXPECT_TRUE(fs::is_empty(f.start));

    // As an install refuses it: 23, with its words.
    run = RunFromPipe(damaged, {"--target", "DEST"}, {.startDir = f.start});
    EXPECT_EQ(run.exitCode, 23);
    EXPECT_NE(run.err.find("download it again"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(f.start));
}

// kTree's shape with contents of four letters, which pack to a third.
std::vector<Entry> PackableTree() {
    std::vector<Entry> tree = kTree;
    for (Entry& entry : tree) {
        // The low two bits pick the letter: 7 & 3 is 3 and gives 'd'. A negative char works as
        // well, since -2 & 3 is 2 and gives 'c'. Sizes stay as they were.
        for (char& c : entry.content) c = static_cast<char>('a' + (c & 3));
    }
    return tree;
}

// A packed tree installs on the screen and from a script as its sources
// are; --check decodes it, and tells a cut or damaged stream.
TEST(Options, APackedTreeInstallsAndChecksAsAStoredOne) {
    const std::vector<Entry> tree = PackableTree();
    Folder f(tree, "zstd");
    const PipeOutcome whole = f.Run({"--check"});
    EXPECT_EQ(whole.exitCode, 0) << whole.out;
    EXPECT_EQ(whole.out.rfind("whole: 5 files, 54500 bytes", 0), 0u) << whole.out;
    EXPECT_LT(f.release.payload.size(), 54500u / 2) << "packed";

    const PipeOutcome piped = f.Run({"--target", "DEST"});
    EXPECT_EQ(piped.exitCode, 0) << piped.out << piped.err;
    EXPECT_TRUE(TreeOf(f.start / "DEST") == InstalledTree(tree)) << Names(f.start / "DEST");
    InstallerRun screen(f.release, {.startDir = f.start});
    ASSERT_TRUE(screen.Destination("SCREEN")) << screen.Dump();
    screen.Key(" ");
    ASSERT_TRUE(screen.AtDone()) << screen.Dump();
    screen.Key(" ");
    ASSERT_TRUE(screen.End().Exited(0)) << screen.Dump();
    EXPECT_TRUE(TreeOf(f.start / "SCREEN") == InstalledTree(tree)) << Names(f.start / "SCREEN");
    fs::remove_all(f.start / "DEST");
    fs::remove_all(f.start / "SCREEN");

    Release cut = f.release;
    cut.installer = f.scratch / "cut.run";
    fs::copy_file(f.release.installer, cut.installer);
    fs::resize_file(cut.installer, cut.imageLength + cut.payload.size() / 2);
    PipeOutcome run = RunFromPipe(cut, {"--check"}, {.startDir = f.start});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("cut short in"), std::string::npos) << run.out;

    Release damaged = f.release;
    FlipPayloadByte(damaged, 0);  // the frame's magic number
    run = RunFromPipe(damaged, {"--check"}, {.startDir = f.start});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out.rfind("damaged: the packed payload does not decode in the file "
                            "\"README.TXT\"",
                            0),
              0u)
        << run.out;
    EXPECT_TRUE(fs::is_empty(f.start));
}

TEST(Options, ListAndHelpTellTheRelease) {
    Folder f;
    const PipeOutcome list = f.Run({"--list"});
    EXPECT_EQ(list.exitCode, 0);
    std::vector<std::string> expected;
    // In the order of kTreeNames, with a dash for a directory; the first line expected is 1500, a
    // tab and README.TXT.
    const std::vector<std::string> sizes = {"1500", "-", "7000", "3000", "-", "40000", "-", "0"};
    for (size_t i = 0; i < kTreeNames.size(); ++i)
        expected.push_back(sizes[i] + "\t" + kTreeNames[i]);
    EXPECT_EQ(Lines(list.out), expected);

    const PipeOutcome help = f.Run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // The total is 1500 + 7000 + 3000 + 40000 + 0 = 51500.
    EXPECT_EQ(Lines(help.out).front(),
              "Release by TESTERS of 28-02-98, 02:20: 5 files and 3 directories, 51500 bytes "
              "once installed.");
    for (const char* option :
         {"--list", "--check", "--target DIR", "--verbose", "--quiet", "--run-viewer"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    EXPECT_TRUE(fs::is_empty(f.start));
}

TEST(Options, TheViewerRunsOnlyWhenAskedFor) {
    // Folder does not fit here: the script needs the mark's path, and so the scratch directory,
    // before the release is built.
    Scratch scratch;
    const std::string mark = (scratch / "viewer-ran").string();
    const std::vector<Entry> entries = {{Entry::kFile, "VIEW.SH", ViewerScript(mark)}};
    Release release = BuildRelease(scratch / "build", entries);
    fs::create_directories(scratch / "start");
    // The run without the option comes first, since a mark once made would stay and hide the
    // difference.
    PipeOutcome run = RunFromPipe(release, {"--target", "A"}, {.startDir = scratch / "start"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(fs::exists(mark));
    run = RunFromPipe(release, {"--target", "B", "--run-viewer"}, {.startDir = scratch / "start"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::exists(mark));
}

// Access denied says to whom: the user the installer runs as.
TEST(FailureWords, AccessDeniedNamesTheUser) {
    // Without superuser rights setpriv cannot change to user 65534, so the test is skipped and
    // does not fail.
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to drop to";
    Folder f;
    const PipeOutcome run = f.Run({"--target", "DEST"}, true);
    EXPECT_EQ(run.exitCode, 5) << run.out;
    EXPECT_NE(run.err.find("access was denied to user nobody (uid 65534)"), std::string::npos)
        << run.err;
}

}  // namespace
}  // namespace hardening
