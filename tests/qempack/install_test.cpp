// A release of our own, built with qempack into a host installer and
// installed through a pseudo-terminal as a user would: the tree on disk is
// the sources, and list, check and extract tell the same story.
#include <gtest/gtest.h>

#include <algorithm>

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
using qempack_test::TreeOf;
using qempack_test::WordFormEntry;
using qempack_test::WriteFile;
using qempack_test::WriteManifest;

const std::string kQempack = QEMPACK_EXE;
constexpr qemtest::Millis kStage{30000};

TEST(Install, TreeOnDiskMatchesTheSourcesAndTheTools) {
    ScratchFolder folder;
    WriteFile(folder / "src/intro.txt", "Welcome to the release.\r\n");
    WriteFile(folder / "src/readme.txt", std::string("decoded\r\n\0\x01\x7F\x80\xFF", 14));
    WriteFile(folder / "src/empty", "");
    std::string module;
    for (int i = 0; i < 9000; ++i) module += static_cast<char>((i * 31) ^ (i >> 5));
    WriteFile(folder / "src/tune.mod", module);
    const fs::path manifest = WriteManifest(
        folder, HostSettings() + FileEntry("INTRO.TXT", "src/intro.txt") + DirectoryEntry("DOCS") +
                    WordFormEntry("README.TX_", "src/readme.txt") +
                    FileEntry("EMPTY.DAT", "src/empty") + FileEntry("TUNE.MOD", "src/tune.mod"));
    const fs::path installer = folder / "install.run";
    const Outcome built =
        RunProgram({kQempack, "build", manifest.string(), "-o", installer.string()});
    ASSERT_EQ(built.exitCode, 0) << built.err;

    // Run from a start folder of its own, where it leaves its archive copy,
    // and type a destination relative to it.
    fs::create_directories(folder / "start");
    qemtest::SpawnOptions options;
    options.argv = {installer.string()};
    options.cwd = (folder / "start").string();
    // The release has no viewer, which the installer passes over.
    const qemtest::ScreenInstall install =
        qemtest::InstallThroughTheScreen(std::move(options), "DEST", kStage);
    ASSERT_EQ(install.problem, "");
    EXPECT_NE(install.panel.find("releaser: TESTERS"), std::string::npos) << install.panel;

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"DOCS/EMPTY.DAT", ""},
        {"DOCS/README.TXC", ReadFile(folder / "src/readme.txt")},
        {"DOCS/TUNE.MOD", module},
        {"INTRO.TXT", ReadFile(folder / "src/intro.txt")}};
    EXPECT_EQ(TreeOf(folder / "start/DEST"), expected);
    EXPECT_FALSE(fs::exists(folder / "start/TEMPINST.QEM"));

    const Outcome extracted =
        RunProgram({kQempack, "extract", installer.string(), (folder / "x").string()});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(TreeOf(folder / "x"), expected);

    const Outcome checked = RunProgram({kQempack, "check", installer.string()});
    EXPECT_EQ(checked.exitCode, 0) << checked.out;

    // Every file the list names is where the installer put it, at its size.
    const Outcome listed = RunProgram({kQempack, "list", "--json", installer.string()});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    for (const auto& [path, bytes] : expected) {
        const bool wordForm = path.ends_with(".TXC");
        const std::string size = std::to_string(bytes.size() * (wordForm ? 2 : 1));
        EXPECT_NE(listed.out.find("\"path\": \"" + path + "\", \"offset\": "), std::string::npos)
            << path << "\n"
            << listed.out;
        EXPECT_NE(listed.out.find("\"path\": \"" + path + "\""), std::string::npos);
        const size_t at = listed.out.find("\"path\": \"" + path + "\"");
        EXPECT_NE(listed.out.find("\"size\": " + size + ",", at), std::string::npos) << path;
    }
}

// Every directory and file below `root`: "d path" for a directory, else
// "path" and the bytes.
std::vector<std::pair<std::string, std::string>> EverythingIn(const fs::path& root) {
    std::vector<std::pair<std::string, std::string>> all = TreeOf(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_directory()) all.emplace_back("d " + fs::relative(entry, root).string(), "");
    }
    std::sort(all.begin(), all.end());
    return all;
}

std::string Bytes(size_t size, int seed) {
    std::string bytes;
    for (size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 131 + seed) ^ (i >> 7));
    return bytes;
}

// The two commands a new user runs, on a folder with nested and empty
// folders, empty files and files around the installer's 4096-byte copy
// buffer, in mixed case.
TEST(Install, AFolderMadeIntoAnInstallerWithInitAndBuildInstallsAsItIs) {
    ScratchFolder folder;
    WriteFile(folder / "dist/Read Me.TXT", Bytes(4095, 1));
    WriteFile(folder / "dist/empty.dat", "");
    WriteFile(folder / "dist/Four096.bin", Bytes(4096, 2));
    WriteFile(folder / "dist/four097.Bin", Bytes(4097, 3));
    WriteFile(folder / "dist/Docs/Guide.txt", "Read the guide.\n");
    WriteFile(folder / "dist/Docs/img/Logo.PNG", Bytes(9000, 4));
    WriteFile(folder / "dist/Docs/img/deeper/Nested.dat", Bytes(1, 5));
    WriteFile(folder / "dist/Docs/img/deeper/none", "");
    fs::create_directories(folder / "dist/Empty Folder");
    fs::create_directories(folder / "dist/Docs/img/vacant");

    const fs::path manifest = folder / "release.toml";
    const Outcome init =
        RunProgram({kQempack, "init", (folder / "dist").string(), "-o", manifest.string()});
    ASSERT_EQ(init.exitCode, 0) << init.err;
    const fs::path installer = folder / "install.run";
    const Outcome built =
        RunProgram({kQempack, "build", manifest.string(), "-o", installer.string()});
    ASSERT_EQ(built.exitCode, 0) << built.err;

    fs::create_directories(folder / "start");
    qemtest::SpawnOptions options;
    options.argv = {installer.string()};
    options.cwd = (folder / "start").string();
    const qemtest::ScreenInstall install =
        qemtest::InstallThroughTheScreen(std::move(options), "DEST", kStage);
    ASSERT_EQ(install.problem, "");
    // The log shows the last directory entered and its files.
    EXPECT_NE(install.finished.find("Docs\\img\\vacant\\"), std::string::npos) << install.finished;

    const auto source = EverythingIn(folder / "dist");
    EXPECT_EQ(EverythingIn(folder / "start/DEST"), source);
    EXPECT_FALSE(fs::exists(folder / "start/TEMPINST.QEM"));
    const Outcome extracted =
        RunProgram({kQempack, "extract", installer.string(), (folder / "x").string()});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(EverythingIn(folder / "x"), source);
    const Outcome checked = RunProgram({kQempack, "check", installer.string()});
    EXPECT_EQ(checked.exitCode, 0) << checked.out;
    EXPECT_EQ(checked.out, installer.string() + ": payload whole and unchanged (13 entries, " +
                               std::to_string(4095 + 4096 + 4097 + 16 + 9000 + 1) + " bytes)\n");
}

// A tool's tree as it is on disk, with an in-tree link to its program:
// installed through the screen, twice (the second time over its own
// links), the tool runs through the link and the links read as on disk.
TEST(Install, ATreesLinksAreInstalledAsLinksAndTheToolRunsThroughOne) {
    ScratchFolder folder;
    WriteFile(folder / "dist/libexec/tool", "echo the tool ran\n");
    WriteFile(folder / "dist/doc/guide.txt", "Read the guide.\n");
    fs::create_directories(folder / "dist/bin");
    fs::create_symlink("../libexec/tool", folder / "dist/bin/tool");
    fs::create_symlink("guide.txt", folder / "dist/doc/README");
    fs::create_symlink("doc", folder / "dist/docs");
    const fs::path manifest = WriteManifest(folder, HostSettings() + TreeEntry("dist"));
    const fs::path installer = folder / "install.run";
    const Outcome built =
        RunProgram({kQempack, "build", manifest.string(), "-o", installer.string()});
    ASSERT_EQ(built.exitCode, 0) << built.err;

    fs::create_directories(folder / "start");
    for (int run = 0; run < 2; ++run) {
        qemtest::SpawnOptions options;
        options.argv = {installer.string()};
        options.cwd = (folder / "start").string();
        ASSERT_EQ(qemtest::InstallThroughTheScreen(std::move(options), "DEST", kStage).problem, "");

        const fs::path dest = folder / "start/DEST";
        for (const char* link : {"bin/tool", "doc/README", "docs"}) {
            ASSERT_TRUE(fs::is_symlink(dest / link)) << link << " (run " << run << ")";
            EXPECT_EQ(fs::read_symlink(dest / link), fs::read_symlink(folder / "dist" / link));
        }
        const Outcome ran = RunProgram({"/bin/sh", (dest / "bin/tool").string()});
        EXPECT_EQ(ran.exitCode, 0);
        EXPECT_EQ(ran.out, "the tool ran\n");
        EXPECT_EQ(ReadFile(dest / "docs/README"), "Read the guide.\n");
    }
}

// On a terminal, long work shows a bar on standard error and wipes it at
// the end; elsewhere qempack is quiet (see the build tests).
TEST(Install, ProgressShowsOnATerminalOnly) {
    ScratchFolder folder;
    WriteFile(folder / "src/big", std::string(3 << 20, 'x'));
    const fs::path manifest =
        WriteManifest(folder, HostSettings() + FileEntry("BIG.DAT", "src/big"));
    const std::string out = (folder / "i.run").string();
    const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
        {{kQempack, "build", manifest.string(), "-o", out}, "packing ["},
        {{kQempack, "check", out}, "checking ["},
        {{kQempack, "extract", out, (folder / "x").string()}, "extracting ["},
    };
    for (const auto& [argv, bar] : runs) {
        qemtest::SpawnOptions options;
        options.argv = argv;
        qemtest::PtyProgram program(std::move(options));
        const qemtest::ExitStatus status = program.WaitExit(kStage);
        ASSERT_TRUE(status.Exited(0)) << status.Describe() << program.Output();
        EXPECT_NE(program.Output().find(bar), std::string::npos) << program.Output();
        EXPECT_NE(program.Output().find("100%"), std::string::npos) << program.Output();
        EXPECT_NE(program.Output().find("\r\x1b[K"), std::string::npos) << argv[1];
    }
    qemtest::SpawnOptions quiet;
    quiet.argv = {kQempack, "build", "-q", manifest.string(), "-o", out};
    qemtest::PtyProgram program(std::move(quiet));
    ASSERT_TRUE(program.WaitExit(kStage).Exited(0));
    EXPECT_EQ(program.Output().find("packing"), std::string::npos) << program.Output();
}

}  // namespace
