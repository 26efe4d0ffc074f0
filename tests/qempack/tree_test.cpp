// Tree entries and nested directory entries as planning expands them, and
// the starter manifest `qempack init` writes for a folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "tests/qempack/release_fixture.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/release.h"
#include "tools/qempack/tree_entries.h"

namespace qempack {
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
using qempack_test::WriteFile;
using qempack_test::WriteManifest;

// Checks how a release folder becomes planned entries and how the qempack program writes, builds
// and lists a starter manifest. Planning is called directly: a manifest goes through ReadManifest
// and PlanRelease, and Steps flattens the result into strings that can be compared in order. Init,
// build and list run as child processes, judged by exit code, output and the files they leave.
// Apart from the table of exclude patterns, the tests work in a ScratchFolder, where the sources
// must exist before a manifest is planned or built. SettingOf reads a manifest as plain text, so
// what init wrote is checked apart from what ReadManifest makes of it.
const std::string kQempack = QEMPACK_EXE;

// "d NAME" for a directory entry, else the installed path; '\'-separated.
std::vector<std::string> Steps(const Release& release) {
    std::vector<std::string> steps;
    for (const PlannedEntry& entry : release.entries) {
        // The parentheses matter: + binds tighter than ?:, so without them a directory would come
        // out as a bare "d " with its path lost.
        steps.push_back((entry.kind == EntryKind::kDirectory ? "d " : "") + entry.installedPath);
    }
    return steps;
}

TEST(Tree, ExpandsByNameWithEachDirectorysFilesBeforeItsSubdirectories) {
    ScratchFolder folder;
    // Listed out of name order, with files and folders mixed, so the order expected below has to
    // come from planning and not from the order of creation.
    for (const char* file : {"dist/b.txt", "dist/A.txt", "dist/zeta/z.txt", "dist/alpha/x.dat",
                             "dist/alpha/deeper/y.dat", "dist/alpha/main.o", "dist/.git/config",
                             "dist/alpha/cache/junk"}) {
        // Each file holds its own relative path, which gives it a known size: "dist/b.txt" is 10
        // bytes long.
        WriteFile(folder / file, file);
    }
    // An empty folder has no file whose path would imply it, so it reaches the plan only if
    // directories get entries of their own.
    fs::create_directories(folder / "dist/empty");
    WriteFile(folder / "notes.txt", "notes");
    // The three patterns drop alpha/main.o by its name, .git as a whole folder and alpha/cache by
    // its path from the tree's top. The second tree packs dist/zeta again under another name; its
    // single quotes make a TOML literal string, in which the backslash is no escape.
    const fs::path manifest = WriteManifest(
        folder, HostSettings() +
                    TreeEntry("dist", "exclude = [\"*.o\", \".git\", \"alpha/cache\"]\n") +
                    DirectoryEntry("DOCS") + FileEntry("NOTES.TXT", "notes.txt") +
                    TreeEntry("dist/zeta", "name = 'DOCS\\ZETA'\n"));
    const Release release = PlanRelease(ReadManifest(manifest));
    // The first tree has no name, so its contents land at the root and no "d dist" appears.
    // NOTES.TXT lands in DOCS, the directory entry before it, while the tree named DOCS\ZETA keeps
    // that full path and is not nested in DOCS a second time.
    EXPECT_EQ(Steps(release),
              (std::vector<std::string>{"A.txt", "b.txt", "d alpha", "alpha\\x.dat",
                                        "d alpha\\deeper", "alpha\\deeper\\y.dat", "d empty",
                                        "d zeta", "zeta\\z.txt", "d DOCS", "DOCS\\NOTES.TXT",
                                        "d DOCS\\ZETA", "DOCS\\ZETA\\z.txt"}));
    // Index 1 is the second file, b.txt, because the unnamed tree adds no entry for its own top.
    EXPECT_EQ(release.entries[1].source, folder / "dist/b.txt");
    EXPECT_EQ(release.entries[1].size, static_cast<int32_t>(std::string("dist/b.txt").size()));
}

TEST(Tree, ExcludePatternsMatchANameAtAnyDepthOrAWholePathOrFromTheTop) {
    struct Case {
        const char* pattern;
        const char* relative;
        bool excluded;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"*.o", "main.o", true},
             {"*.o", "src/lib/main.o", true},
             {"*.o", "main.obj", false},
             {".git", "sub/.git", true},
             {".git", ".gitignore", false},
             {"docs/*.tmp", "docs/a.tmp", true},
             {"docs/*.tmp", "src/docs/a.tmp", false},
             {"docs/*.tmp", "docs/sub/a.tmp", false},
             {"build", "src/build", true},
             {"/build", "build", true},
             {"/build", "src/build", false},
             {"/build", "build.txt", false},
             {"/*.o", "main.o", true},
             {"/*.o", "src/main.o", false},
             {"/docs/*.tmp", "docs/a.tmp", true},
             {"/docs/*.tmp", "src/docs/a.tmp", false},
         }) {
        // The braces make a list of one pattern, so a row's result can't come from another row's
        // pattern.
        EXPECT_EQ(Excluded({c.pattern}, c.relative), c.excluded)
            << c.pattern << " on " << c.relative;
    }
}

TEST(Tree, AnAnchoredExcludeLeavesTheSameNameBelowTheTop) {
    ScratchFolder folder;
    for (const char* file : {"dist/build/out.bin", "dist/src/build/keep.txt", "dist/a.txt"}) {
        WriteFile(folder / file, file);
    }
    const fs::path manifest =
        WriteManifest(folder, HostSettings() + TreeEntry("dist", "exclude = [\"/build\"]\n"));
    // The top build folder goes together with out.bin, leaving no "d build" behind, while
    // src\build keeps both its directory entry and its file.
    EXPECT_EQ(Steps(PlanRelease(ReadManifest(manifest))),
              (std::vector<std::string>{"a.txt", "d src", "d src\\build", "src\\build\\keep.txt"}));
}

TEST(Tree, AManifestWithoutAViewerListsNone) {
    ScratchFolder folder;
    WriteFile(folder / "a.txt", "alpha");
    std::string settings = HostSettings();
    // Cuts the whole viewer line, newline included: with "viewer" at 40 and the line's end at 60,
    // the count is 60 + 1 - 40 = 21 characters. HostSettings must contain the word, as erase
    // throws std::out_of_range when find returns npos.
    settings.erase(settings.find("viewer"),
                   settings.find('\n', settings.find("viewer")) + 1 - settings.find("viewer"));
    const fs::path manifest = WriteManifest(folder, settings + FileEntry("A.TXT", "a.txt"));
    const Outcome built =
        RunProgram({kQempack, "build", manifest.string(), "-o", (folder / "install.run").string()});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    const Outcome listed = RunProgram({kQempack, "list", (folder / "install.run").string()});
    EXPECT_NE(listed.out.find("viewer    (none)\n"), std::string::npos) << listed.out;
}

// The settings of a manifest, "key = value" with the comment cut off.
std::string SettingOf(const std::string& manifest, const std::string& key) {
    // Group 2 is the value with its quotes kept and the blanks before a comment trimmed: a line
    // `target = "host"  # note` gives "host" in quotes. The key must stand at the start of a line,
    // so a commented-out `# viewer = ` counts as absent. A value can't hold a '#', since that is
    // taken as the start of the comment, and the key goes into the pattern unescaped.
    const std::regex line("(^|\n)" + key + " *= *([^#\n]*[^ #\n]) *(#[^\n]*)?\n");
    std::smatch match;
    return std::regex_search(manifest, match, line) ? match[2].str() : "(absent)";
}

// `qempack init` run from `cwd`, as a release-maker types it.
Outcome InitFrom(const fs::path& cwd, const std::string& dir, const std::string& manifest) {
    // The word "sh" fills $0, so the folder, program, directory and manifest arrive as $1 to $4,
    // quoted so that blanks in a path survive. The cd happens in the child and leaves the test's
    // own working directory alone. Through exec, the exit code and output are those of qempack
    // itself.
    return RunProgram({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" init \"$3\" -o \"$4\"", "sh",
                       cwd.string(), kQempack, dir, manifest});
}

TEST(Init, WritesAStarterManifestThatBuildsAsItStands) {
    ScratchFolder folder;
    WriteFile(folder / "dist/readme.txt", "read me");
    WriteFile(folder / "dist/sub/more.txt", "more");
    const fs::path manifest = folder / "release.toml";
    const Outcome init =
        RunProgram({kQempack, "init", (folder / "dist").string(), "-o", manifest.string()});
    ASSERT_EQ(init.exitCode, 0) << init.err;
    const std::string text = ReadFile(manifest);
    EXPECT_EQ(SettingOf(text, "target"), "\"host\"");
    // Only the shape of date and time is checked, never the value, so the test does not depend on
    // when it runs.
    EXPECT_TRUE(std::regex_match(SettingOf(text, "date"), std::regex("\"\\d\\d-\\d\\d-\\d\\d\"")))
        << text;
    EXPECT_TRUE(std::regex_match(SettingOf(text, "time"), std::regex("\"\\d\\d:\\d\\d\""))) << text;
    EXPECT_EQ(SettingOf(text, "kind"), "\"tree\"");

    // It reads and builds as it stands.
    const Manifest read = ReadManifest(manifest);
    EXPECT_GE(read.releaser.size(), 1u);
    EXPECT_LE(read.releaser.size(), 10u);
    // Stops here when the count is wrong, because the next lines index entries[0].
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].kind, EntryKind::kTree);
    // Init writes this source relative to the manifest, and ReadManifest has to join it to the
    // manifest's folder again to give the full path.
    EXPECT_EQ(read.entries[0].source, folder / "dist");
    const Outcome built =
        RunProgram({kQempack, "build", manifest.string(), "-o", (folder / "install.run").string()});
    ASSERT_EQ(built.exitCode, 0) << built.err;
}

// A source tree's top holds scripts that build or set up, not a program to
// show at the end: init names what it sees and leaves the choice open.
TEST(Init, NamesTheProgramsAtTheFoldersTopAndRunsNone) {
    ScratchFolder folder;
    // The program in dist/sub has its execute bit too, yet must not be offered, since only the
    // folder's top is looked at.
    for (const char* program : {"dist/autogen.sh", "dist/configure", "dist/sub/deeper"}) {
        WriteFile(folder / program, "#!/bin/sh\n");
        fs::permissions(folder / program, fs::perms::owner_exec, fs::perm_options::add);
    }
    WriteFile(folder / "dist/SETUP.EXE", "MZ");  // a DOS program has no execute bit
    WriteFile(folder / "dist/readme.txt", "read me");
    const fs::path manifest = folder / "release.toml";
    const Outcome init =
        RunProgram({kQempack, "init", (folder / "dist").string(), "-o", manifest.string()});
    ASSERT_EQ(init.exitCode, 0) << init.err;
    const std::string text = ReadFile(manifest);
    EXPECT_EQ(SettingOf(text, "viewer"), "(absent)") << text;
    // SETUP.EXE comes first because names sort by byte value, where capitals precede small
    // letters. readme.txt has neither an execute bit nor a program's extension and is not named.
    EXPECT_NE(text.find("\n#   programs at the folder's top: '\\SETUP.EXE', '\\autogen.sh', "
                        "'\\configure'\n"),
              std::string::npos)
        << text;

    const fs::path installer = folder / "install.run";
    const Outcome built =
        RunProgram({kQempack, "build", manifest.string(), "-o", installer.string()});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    const Outcome listed = RunProgram({kQempack, "list", installer.string()});
    EXPECT_NE(listed.out.find("viewer    (none)\n"), std::string::npos) << listed.out;

    // What was written and what is left to choose, on standard output.
    EXPECT_TRUE(std::regex_match(
        init.out,
        std::regex("wrote " + manifest.string() + " for the folder " + (folder / "dist").string() +
                   "\n"
                   "  viewer: none chosen, so the installer runs no program at the end; set "
                   "`viewer` to one of \\\\SETUP\\.EXE, \\\\autogen\\.sh, \\\\configure\n"
                   "  check:  releaser \"[^\"]+\", date \"\\d\\d-\\d\\d-\\d\\d\", time "
                   "\"\\d\\d:\\d\\d\", title \"dist\"\n"
                   "  dos:    1 of the folder's names DOS cannot take as they stand; for target "
                   "\"dos\", uncomment dos_names = \"shorten\"\n"
                   "  then:   qempack build " +
                   manifest.string() + " -o install.run\n")))
        << init.out;
    EXPECT_EQ(init.err, "");
}

// The source as the manifest names it, and the title, for the ways a folder
// is given: relative only where the manifest moves along with the tree.
TEST(Init, NamesTheSourceRelativeOnlyBelowTheManifestAndTitlesTheRelease) {
    ScratchFolder folder;
    WriteFile(folder / "dist/readme.txt", "read me");
    fs::create_directories(folder / "out");
    const std::string dist = (folder / "dist").string();
    struct Case {
        const char* what;
        fs::path cwd;
        std::string dir;
        std::string manifest;  // from cwd
        std::string source;
    };
    // What decides is where the manifest lies, not how the folder was typed or where init ran.
    // "../dist" seen from out becomes an absolute path, "dist/" loses its slash, and the last row
    // types a plain "dist" but puts the manifest in out, so the source is absolute. The title is
    // "dist" even for ".", so it comes from the resolved folder.
    const std::vector<Case> cases = {
        {"absolute, outside", folder / "out", dist, "release.toml", dist},
        {"absolute, below", folder.path(), dist, "release.toml", "dist"},
        {"relative, outside", folder / "out", "../dist", "release.toml", dist},
        {"relative, below, slash", folder.path(), "dist/", "release.toml", "dist"},
        {"the manifest's own", folder / "dist", ".", "release.toml", "."},
        {"manifest named elsewhere", folder.path(), "dist", "out/release.toml", dist},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path manifest = c.cwd / c.manifest;
        // Rows share manifest paths, such as out/release.toml in the first and third, and init
        // refuses to write over an existing file. Removing one that isn't there is no error.
        fs::remove(manifest);
        const Outcome init = InitFrom(c.cwd, c.dir, c.manifest);
        ASSERT_EQ(init.exitCode, 0) << init.err;
        const std::string text = ReadFile(manifest);
        EXPECT_EQ(SettingOf(text, "source"), "\"" + c.source + "\"") << text;
        EXPECT_EQ(SettingOf(text, "title"), "\"dist\"") << text;
        const Manifest read = ReadManifest(manifest);
        ASSERT_EQ(read.entries.size(), 1u);
        // Compares the folders themselves and not their spelling, since a source of "." may
        // resolve to a path that is written differently.
        EXPECT_TRUE(fs::equivalent(read.entries[0].source, folder / "dist"))
            << read.entries[0].source;
        EXPECT_EQ(read.title, "dist");
        fs::remove(manifest);
    }
}

// A release built into the folder it packs: the second build would carry
// the first installer inside it, and so on, each one bigger.
TEST(Init, AnInstallerBuiltInsideItsTreeIsNotPackedAgain) {
    ScratchFolder folder;
    WriteFile(folder / "dist/readme.txt", "read me");
    const fs::path manifest = folder / "dist/release.toml";
    const fs::path out = folder / "dist/install.run";
    ASSERT_EQ(RunProgram({kQempack, "init", (folder / "dist").string(), "-o", manifest.string()})
                  .exitCode,
              0);
    EXPECT_EQ(SettingOf(ReadFile(manifest), "source"), "\".\"");
    const Outcome first = RunProgram({kQempack, "build", manifest.string(), "-o", out.string()});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string installer = ReadFile(out);
    const Outcome again = RunProgram({kQempack, "build", manifest.string(), "-o", out.string()});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find(":17: install.run: is the installer being built: exclude it from the "
                             "tree, or build the installer elsewhere\n"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(ReadFile(out), installer);
}

TEST(Init, RefusesToWriteOverAManifestAndNeedsAFolder) {
    ScratchFolder folder;
    WriteFile(folder / "dist/readme.txt", "read me");  // no program: the viewer is a comment
    const fs::path manifest = folder / "release.toml";
    const Outcome init =
        RunProgram({kQempack, "init", (folder / "dist").string(), "-o", manifest.string()});
    ASSERT_EQ(init.exitCode, 0) << init.err;
    EXPECT_NE(init.out.find("\n  viewer: no program at the folder's top; the installer runs none "
                            "at the end unless you set `viewer`\n"),
              std::string::npos)
        << init.out;
    const std::string first = ReadFile(manifest);
    EXPECT_EQ(SettingOf(first, "viewer"), "(absent)");
    EXPECT_NE(first.find("\n# viewer = "), std::string::npos) << first;
    EXPECT_EQ(SettingOf(first, "source"), "\"dist\"");

    // Text that init would never write itself, so the comparison below shows any overwriting, even
    // with a manifest equal to the first.
    WriteFile(manifest, "# edited by hand\n");
    const Outcome again =
        RunProgram({kQempack, "init", (folder / "dist").string(), "-o", manifest.string()});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.err, "qempack: " + manifest.string() +
                             " exists already: init writes a new manifest only (name another "
                             "with -o)\n");
    EXPECT_EQ(ReadFile(manifest), "# edited by hand\n");

    const Outcome missing = RunProgram(
        {kQempack, "init", (folder / "gone").string(), "-o", (folder / "new.toml").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "qempack: " + (folder / "gone").string() + ": no such folder\n");
    // A failed init leaves no manifest behind that a later build could pick up.
    EXPECT_FALSE(fs::exists(folder / "new.toml"));
}

}  // namespace
}  // namespace qempack
