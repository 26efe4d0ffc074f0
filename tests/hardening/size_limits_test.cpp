// The largest releases the installer's fields can describe: an installer of
// exactly 2^31 - 1 bytes installs, its one file whole; one byte more is
// refused by qempack with a message saying why, and nothing is written. The
// payload comes from a sparse file, so that only the copies the installer
// makes take room. And a table of 65,535 entries, as many as its 16-bit
// count holds, installs every one of them and nothing more.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "tests/hardening/release_kit.h"

namespace hardening {
namespace {

constexpr uint64_t kLargestInstaller = INT32_MAX;

// The installer, its archive copy and the installed file are all there at
// the end; room for them and some over.
constexpr uint64_t kRoomNeeded = 3 * kLargestInstaller + (512u << 20);

uint64_t FreeBytes(const fs::path& dir) {
    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) != 0) return 0;
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

void MakeSparse(const fs::path& path, uint64_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
}

int Qempack(const std::vector<std::string>& args, std::string* err) {
    const fs::path errPath =
        fs::temp_directory_path() / ("qempack-err-" + std::to_string(getpid()) + ".txt");
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        std::vector<char*> argv = {const_cast<char*>(QEMPACK_EXE)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    *err = ReadBytes(errPath);
    fs::remove(errPath);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Manifest(const fs::path& source) {
    return "target = \"host\"\nreleaser = \"TESTERS\"\ndate = \"28-02-98\"\ntime = \"02:20\"\n"
           "viewer = '\\VIEW.SH'\nsplash = \"blank.bin\"\n\n[[entry]]\nkind = \"file\"\n"
           "name = \"HUGE.BIN\"\nsource = '" +
           source.string() + "'\n";
}

TEST(SizeLimits, TheLargestReleaseInstallsAndOneByteMoreIsRefused) {
    // Memory is the fastest disk there is, when it has the room.
    fs::path parent = "/dev/shm";
    if (FreeBytes(parent) < kRoomNeeded) parent = "/tmp";
    if (FreeBytes(parent) < kRoomNeeded) {
        GTEST_SKIP() << "needs " << (kRoomNeeded >> 20) << " MiB free in /dev/shm or /tmp";
    }
    Scratch scratch(parent);
    const fs::path source = scratch / "huge.bin";
    WriteBytes(scratch / "blank.bin", std::string(4000, '\0'));
    WriteBytes(scratch / "release.toml", Manifest(source));
    const fs::path installer = scratch / "install.run";
    std::string err;

    // The program image does not depend on the entry's size: measure it.
    MakeSparse(source, 1);
    ASSERT_EQ(
        Qempack({"build", "-q", (scratch / "release.toml").string(), "-o", installer.string()},
                &err),
        0)
        << err;
    const uint64_t image = fs::file_size(installer) - 1;
    fs::remove(installer);
    const uint64_t largest = kLargestInstaller - image;

    MakeSparse(source, largest + 1);
    EXPECT_EQ(
        Qempack({"build", "-q", (scratch / "release.toml").string(), "-o", installer.string()},
                &err),
        1);
    EXPECT_NE(err.find("2147483647"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(installer));

    MakeSparse(source, largest);
    ASSERT_EQ(
        Qempack({"build", "-q", (scratch / "release.toml").string(), "-o", installer.string()},
                &err),
        0)
        << err;
    ASSERT_EQ(fs::file_size(installer), kLargestInstaller);
    fs::remove(source);

    const fs::path start = scratch / "start";
    fs::create_directories(start);
    Release release;
    release.installer = installer;
    InstallerRun run(release, {.startDir = start});
    constexpr qemtest::Millis kCopies{600000};
    ASSERT_TRUE(run.program().WaitFor(
        [](const qemtest::Screen& s) { return s.Contains("destination") && s.CursorVisible(); },
        kCopies))
        << run.Dump();
    run.program().Send("DEST\r");
    ASSERT_TRUE(run.AtPanel()) << run.Dump();
    run.Key(" ");
    ASSERT_TRUE(run.program().WaitForText("done!  press any key to exit!", kCopies)) << run.Dump();
    run.Key(" ");
    const qemtest::ExitStatus status = run.End();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << run.Dump();
    EXPECT_FALSE(fs::exists(start / "TEMPINST.QEM"));

    const fs::path installed = start / "DEST" / "HUGE.BIN";
    ASSERT_EQ(fs::file_size(installed), largest);
    std::ifstream in(installed, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    const std::vector<char> zeros(chunk.size(), 0);
    bool allZero = true;
    while (in && allZero) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        allZero = std::memcmp(chunk.data(), zeros.data(), static_cast<size_t>(in.gcount())) == 0;
    }
    EXPECT_TRUE(allZero) << "the installed file is not the source's zeros";
}

// One directory entry and 65,534 empty files in it: every entry costs the
// install as little as one can, and all of them share one folder.
TEST(SizeLimits, TheMostEntriesATableHoldsInstallInOneFolder) {
    Scratch scratch(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    std::vector<Entry> entries = {{Entry::kDirectory, "ALL", ""}};
    for (int i = 1; i < 65535; ++i) {
        char name[16];
        snprintf(name, sizeof name, "F%05d.DAT", i);
        entries.push_back({Entry::kFile, name, ""});
    }
    entries.back().content = "last";
    const Release release = BuildRelease(scratch.path(), entries);

    const fs::path start = scratch / "start";
    fs::create_directories(start);
    InstallerRun run(release, {.startDir = start});
    ASSERT_TRUE(run.Destination("DEST")) << run.Dump();
    run.Key(" ");
    ASSERT_TRUE(run.program().WaitForText("done!  press any key to exit!", qemtest::Millis{240000}))
        << run.Report() << "\n"
        << run.Dump();
    EXPECT_TRUE(run.program().screen().Contains("[100%]")) << run.Dump();
    run.Key(" ");
    const qemtest::ExitStatus status = run.End();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << run.Report();
    EXPECT_FALSE(fs::exists(start / "TEMPINST.QEM"));
    EXPECT_EQ(TreeOf(start / "DEST"), InstalledTree(entries));
}

}  // namespace
}  // namespace hardening
