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
        RunProgram({installer.string(), "--target", (folder / "target").string()});
    ASSERT_EQ(targeted.exitCode, 0) << targeted.err;
    EXPECT_EQ(EntriesOf(folder / "target"), wanted);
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
