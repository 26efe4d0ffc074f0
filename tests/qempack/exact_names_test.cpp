// A host release of names as Linux has them: UTF-8, apart only in case, of
// 255 bytes, folders deep past any DOS path; built with qempack and
// installed by the screen and by --target, every name equal to its source.
#include <gtest/gtest.h>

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
using qempack_test::TreeOf;
using qempack_test::WriteFile;
using qempack_test::WriteManifest;

const std::string kQempack = QEMPACK_EXE;
constexpr qemtest::Millis kStage{30000};

// Every entry below `root`, files with their bytes, links with their text,
// folders as themselves.
std::vector<std::pair<std::string, std::string>> EntriesOf(const fs::path& root) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = fs::relative(entry.path(), root).string();
        if (entry.is_symlink()) {
            entries.emplace_back(path, "-> " + fs::read_symlink(entry.path()).string());
        } else if (entry.is_directory()) {
            entries.emplace_back(path, "/");
        } else {
            entries.emplace_back(path, ReadFile(entry.path()));
        }
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST(ExactNames, ATreeOfLinuxNamesInstallsByTheScreenAndByTargetAsItIs) {
    ScratchFolder folder;
    const fs::path dist = folder / "dist";
    std::string deep = "deep";
    for (int level = 0; level < 40; ++level) deep += "/level" + std::to_string(level);
    const std::string longName(251, 'x');
    const std::string longFolder(255, 'd');
    const std::vector<std::pair<std::string, std::string>> files = {
        {"日本/語.txt", "Japanese\n"},
        {"café", "accented\n"},
        {"a", "lower\n"},
        {"A", "upper\n"},
        {"p/p12", "terminal p12\n"},
        {"p/P12", "terminal P12\n"},
        {longName + ".txt", "a name of 255 bytes\n"},
        {longFolder + "/inside", "in a folder of a 255-byte name\n"},
        {deep + "/bottom", "forty folders down\n"},
        {"ends_", "not stored in word form\n"},
        {"colon:name", "a colon is no drive here\n"},
    };
    for (const auto& [path, bytes] : files) WriteFile(dist / path, bytes);
    fs::create_symlink("../café", dist / "p/to-cafe");
    fs::create_symlink("語.txt", dist / "日本/link");
    const fs::path manifest = WriteManifest(folder, HostSettings() + TreeEntry("dist"));
    const fs::path installer = folder / "install.run";
    const Outcome built =
        RunProgram({kQempack, "build", manifest.string(), "-o", installer.string()});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    const auto wanted = EntriesOf(dist);

    fs::create_directories(folder / "start");
    qemtest::SpawnOptions options;
    options.argv = {installer.string()};
    options.cwd = (folder / "start").string();
    const qemtest::ScreenInstall screen =
        qemtest::InstallThroughTheScreen(std::move(options), "DEST", kStage);
    ASSERT_EQ(screen.problem, "");
    EXPECT_EQ(EntriesOf(folder / "start/DEST"), wanted);

    const Outcome targeted =
        RunProgram({installer.string(), "--target", (folder / "target").string(), "--verbose"});
    ASSERT_EQ(targeted.exitCode, 0) << targeted.err;
    EXPECT_EQ(EntriesOf(folder / "target"), wanted);

    // qempack's extract writes what the installer writes.
    const Outcome extracted =
        RunProgram({kQempack, "extract", installer.string(), (folder / "extracted").string()});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(EntriesOf(folder / "extracted"), wanted);

    // Every reader names the entries as they are installed, none by the
    // table's stand-ins: --target's lines, --list, qempack list and --json.
    const Outcome listed = RunProgram({installer.string(), "--list"});
    const Outcome table = RunProgram({kQempack, "list", installer.string()});
    const Outcome json = RunProgram({kQempack, "list", installer.string(), "--json"});
    const Outcome planned = RunProgram({kQempack, "list", manifest.string()});
    // --verbose tells its lines on standard error.
    for (const std::string* said :
         {&targeted.err, &listed.out, &table.out, &json.out, &planned.out}) {
        for (const auto& [path, bytes] : wanted) {
            EXPECT_NE(said->find(path), std::string::npos) << path << "\n" << *said;
        }
        EXPECT_EQ(said->find("~"), std::string::npos) << *said;
    }
    EXPECT_NE(json.out.find("\"path\": \"日本/語.txt\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"target\": \"../café\""), std::string::npos) << json.out;
}

// The viewer is a DOS text of the manifest, matched as the host installer
// has always matched it, letters in either case, against the names as the
// screen shows them: in a folder of accented letters, or a file the table
// can only hold by a stand-in (a name ending in '_', which the table would
// decode from word form).
TEST(ExactNames, TheViewerAmongNamesAsTheDiskHasThemIsFoundAndRun) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Caf\u00e9/view.sh", "\\CAF\u00e9\\VIEW.SH"},
        {"Bin/run_", "\\bin\\run_"},
    };
    for (const auto& [path, viewer] : cases) {
        ScratchFolder folder;
        const fs::path mark = folder / "viewer-ran";
        WriteFile(folder / "dist" / path, "#!/bin/sh\necho ran > '" + mark.string() + "'\n");
        fs::permissions(folder / "dist" / path, fs::perms::owner_exec, fs::perm_options::add);
        WriteFile(folder / "dist/view.sh", "not the viewer\n");
        std::string settings = HostSettings();
        settings.replace(settings.find("'\\VIEW.EXE'"), 11, "'" + viewer + "'");
        const fs::path manifest = WriteManifest(folder, settings + TreeEntry("dist"));
        const fs::path installer = folder / "install.run";
        const Outcome built =
            RunProgram({kQempack, "build", manifest.string(), "-o", installer.string()});
        ASSERT_EQ(built.exitCode, 0) << built.err;
        const Outcome run = RunProgram(
            {installer.string(), "--target", (folder / "target").string(), "--run-viewer"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ReadFile(mark), "ran\n") << path;
    }
}

TEST(ExactNames, ANameTheInstallerCannotHoldIsRefusedByItsPathWithTheWayPastIt) {
    struct Case {
        std::string name;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"tempinst.qem", "the installer's own TEMPINST.QEM: rename it, or exclude it"},
        {"back\\slash", "rename it, or exclude it"},
        {"tab\there", "control character"},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        WriteFile(folder / "dist/ok", "fine\n");
        WriteFile(folder / "dist" / c.name, "refused\n");
        const fs::path manifest = WriteManifest(folder, HostSettings() + TreeEntry("dist"));
        const Outcome built = RunProgram(
            {kQempack, "build", manifest.string(), "-o", (folder / "install.run").string()});
        EXPECT_EQ(built.exitCode, 1) << c.says;
        EXPECT_NE(built.err.find(c.says), std::string::npos) << built.err;
        // The path is named once, not once more as an entry name.
        EXPECT_EQ(built.err.find("entry name"), std::string::npos) << built.err;
    }
}

}  // namespace
