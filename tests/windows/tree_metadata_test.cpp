// A tree with hard links and modes of its own, built for windows and
// installed under Wine through the screen: Windows keeps no second names
// of a release, so each name arrives as a copy with the bytes and time of
// its source, and the build says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/harness/pty_harness.h"
#include "tests/harness/screen_install.h"
#include "tests/sample/sample_run.h"
#include "tests/windows/wine_machine.h"

namespace wintest {
namespace {

constexpr int64_t k2001 = 1000000000;

TEST(WindowsTree, HardLinksArriveAsCopiesWithTheirBytesAndTimes) {
    WineMachine wine;
    const fs::path tree = wine.Scratch() / "tree";
    fs::create_directories(tree / "sub");
    sample_test::WriteFile(tree / "a.txt", "shared bytes");
    fs::create_hard_link(tree / "a.txt", tree / "sub/b.txt");
    sample_test::WriteFile(tree / "own", "own bytes");
    ASSERT_EQ(chmod((tree / "own").c_str(), 0700), 0);
    for (const char* name : {"a.txt", "own"}) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {k2001, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (tree / name).c_str(), times, 0), 0);
    }
    const fs::path manifest = wine.Scratch() / "release.toml";
    sample_test::WriteFile(manifest,
                           "target = \"windows\"\nreleaser = \"TESTERS\"\ndate = \"28-02-98\"\n"
                           "time = \"02:20\"\n\n[[entry]]\nkind = \"tree\"\nsource = \"tree\"\n"
                           "name = \"TOP\"\n");
    const fs::path installer = wine.Scratch() / "INSTALL.EXE";
    const sample_test::Outcome built = sample_test::RunCommand(
        {QEMPACK_EXE, "build", manifest.string(), "-o", installer.string()});
    ASSERT_EQ(built.exitCode, 0) << built.output;
    EXPECT_NE(built.output.find("a windows release has no second names"), std::string::npos)
        << built.output;

    const fs::path start = wine.Scratch() / "start";
    fs::create_directories(start);
    qemtest::SpawnOptions options;
    options.argv = {"/usr/bin/wine", installer.string()};
    options.cwd = start.string();
    options.env = wine.Environment();
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    options.pcPalette = true;
    ASSERT_EQ(qemtest::InstallThroughTheScreen(std::move(options), "DEST").problem, "");

    const fs::path top = start / "DEST/TOP";
    EXPECT_EQ(sample_test::ReadFile(top / "a.txt"), "shared bytes");
    EXPECT_EQ(sample_test::ReadFile(top / "sub/b.txt"), "shared bytes");
    EXPECT_EQ(sample_test::ReadFile(top / "own"), "own bytes");
    struct stat a {};
    struct stat b {};
    ASSERT_EQ(stat((top / "a.txt").c_str(), &a), 0);
    ASSERT_EQ(stat((top / "sub/b.txt").c_str(), &b), 0);
    EXPECT_NE(a.st_ino, b.st_ino) << "two files, one per name";
    EXPECT_EQ(a.st_mtim.tv_sec, k2001);
    EXPECT_EQ(b.st_mtim.tv_sec, k2001);
    EXPECT_FALSE(fs::exists(start / "TEMPINST.QEM"));
}

}  // namespace
}  // namespace wintest
