// The largest releases: a sparse file of 5 GiB, past what any 32-bit field
// holds, installs whole on the host by --target and by the screen, stored
// and packed, and stays sparse in the installer, the archive copy and the
// installed file, so that the test writes almost nothing. (The dos
// target's 2 GiB limit is qempack's to refuse: tests/qempack.) And a table
// of 65,535 entries, as many as its 16-bit count holds, installs every one
// of them and nothing more.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/hardening/release_kit.h"

namespace hardening {
namespace {

constexpr uint64_t kBig = (uint64_t{5} << 30) + 3;

// What lies where in the big file: a few bytes at its start, on either side
// of 2 GiB and 4 GiB, a MiB of data between them and its last bytes; holes
// between them.
struct Piece {
    uint64_t at;
    std::string bytes;
};

std::vector<Piece> BigPieces() {
    return {{0, "start"},
            {(uint64_t{1} << 31) - 2, "across 2 GiB"},
            {(uint64_t{1} << 32) - 3, "across 4 GiB"},
            {(uint64_t{9} << 29) + 5, Pattern(1 << 20, 7)},
            {kBig - 4, "end!"}};
}

void MakeBig(const fs::path& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kBig)), 0);
    for (const Piece& piece : BigPieces()) {
        ASSERT_EQ(pwrite(fd, piece.bytes.data(), piece.bytes.size(), static_cast<off_t>(piece.at)),
                  static_cast<ssize_t>(piece.bytes.size()));
    }
    close(fd);
}

// Whether the two files hold the same bytes, read only where either holds
// data: what is a hole in both is zeros in both.
bool SameBytes(const fs::path& a, const fs::path& b, std::string& why) {
    const int fa = open(a.c_str(), O_RDONLY);
    const int fb = open(b.c_str(), O_RDONLY);
    struct stat sa, sb;
    bool same = fa >= 0 && fb >= 0 && fstat(fa, &sa) == 0 && fstat(fb, &sb) == 0 &&
                sa.st_size == sb.st_size;
    if (!same) why = "the sizes differ, or a file cannot be read";
    const auto next = [](int fd, off_t at, int whence, off_t size) {
        const off_t found = lseek(fd, at, whence);
        return found < 0 ? size : found;
    };
    std::vector<char> ca(1 << 20), cb(1 << 20);
    for (off_t at = 0; same && at < sa.st_size;) {
        const off_t data =
            std::min(next(fa, at, SEEK_DATA, sa.st_size), next(fb, at, SEEK_DATA, sa.st_size));
        if (data >= sa.st_size) break;
        const off_t end =
            std::max(next(fa, data, SEEK_HOLE, sa.st_size), next(fb, data, SEEK_HOLE, sa.st_size));
        for (off_t pos = data; same && pos < end;) {
            const size_t n = static_cast<size_t>(std::min<off_t>(end - pos, ca.size()));
            same = pread(fa, ca.data(), n, pos) == static_cast<ssize_t>(n) &&
                   pread(fb, cb.data(), n, pos) == static_cast<ssize_t>(n) &&
                   std::memcmp(ca.data(), cb.data(), n) == 0;
            if (!same) why = "the bytes differ at or after " + std::to_string(pos);
            pos += static_cast<off_t>(n);
        }
        at = end;
    }
    if (fa >= 0) close(fa);
    if (fb >= 0) close(fb);
    return same;
}

uint64_t DiskBytes(const fs::path& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_blocks) * 512 : 0;
}

constexpr uint64_t kFewBlocks = uint64_t{8} << 20;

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

std::string Manifest(const fs::path& tree, const std::string& compression) {
    return "target = \"host\"\nreleaser = \"TESTERS\"\ndate = \"28-02-98\"\n"
           "time = \"02:20\"\nsplash = \"blank.bin\"\ncompression = \"" +
           compression + "\"\n\n[[entry]]\nkind = \"tree\"\nsource = '" + tree.string() + "'\n";
}

struct BigCase {
    const char* name;
    const char* compression;
    bool screen;
};

class BigRelease : public ::testing::TestWithParam<BigCase> {};

// Behind the big file come a small one and a link, whose bytes lie past
// 4 GiB in the payload.
TEST_P(BigRelease, InstallsEveryByteAndStaysSparse) {
    const BigCase& c = GetParam();
    Scratch scratch;
    const fs::path tree = scratch / "tree";
    fs::create_directories(tree);
    MakeBig(tree / "big.bin");
    WriteBytes(tree / "zz-after.txt", "after the big one\n");
    fs::create_symlink("zz-after.txt", tree / "zz-link");
    WriteBytes(scratch / "blank.bin", std::string(4000, '\0'));
    WriteBytes(scratch / "release.toml", Manifest(tree, c.compression));
    Release release;
    release.installer = scratch / "install.run";
    std::string err;
    ASSERT_EQ(Qempack({"build", "-q", (scratch / "release.toml").string(), "-o",
                       release.installer.string()},
                      &err),
              0)
        << err;
    if (std::string(c.compression) == "none") {
        EXPECT_GT(fs::file_size(release.installer), kBig);
    }
    EXPECT_LT(DiskBytes(release.installer), kFewBlocks) << "the payload's holes stay holes";

    const fs::path start = scratch / "start";
    fs::create_directories(start);
    const fs::path dest = start / "DEST";
    if (c.screen) {
        InstallerRun run(release, {.startDir = start});
        ASSERT_TRUE(run.Destination("DEST")) << run.Dump();
        run.Key(" ");
        ASSERT_TRUE(
            run.program().WaitForText("done!  press any key to exit!", qemtest::Millis{600000}))
            << run.Dump();
        run.Key(" ");
        const qemtest::ExitStatus status = run.End();
        EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << run.Dump();
    } else {
        const PipeOutcome outcome =
            RunFromPipe(release, {"--target", dest.string()}, {.startDir = start});
        EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
    }
    EXPECT_FALSE(fs::exists(start / "TEMPINST.QEM"));
    ASSERT_EQ(fs::file_size(dest / "big.bin"), kBig);
    std::string why;
    EXPECT_TRUE(SameBytes(tree / "big.bin", dest / "big.bin", why)) << why;
    EXPECT_LT(DiskBytes(dest / "big.bin"), kFewBlocks) << "the installed file is sparse";
    EXPECT_EQ(ReadBytes(dest / "zz-after.txt"), "after the big one\n");
    EXPECT_EQ(fs::read_symlink(dest / "zz-link"), "zz-after.txt");

    // The installer's own listing and check count the file whole.
    const PipeOutcome list = RunFromPipe(release, {"--list"}, {.startDir = start});
    EXPECT_NE(list.out.find(std::to_string(kBig) + "\tbig.bin\n"), std::string::npos) << list.out;
    const PipeOutcome check = RunFromPipe(release, {"--check"}, {.startDir = start});
    EXPECT_EQ(check.exitCode, 0) << check.out;
    // (It counts the link's text among the files' bytes.)
    EXPECT_NE(check.out.find(std::to_string(kBig + 18 + 12) + " bytes"), std::string::npos)
        << check.out;
}

INSTANTIATE_TEST_SUITE_P(SizeLimits, BigRelease,
                         ::testing::Values(BigCase{"StoredByTarget", "none", false},
                                           BigCase{"StoredByTheScreen", "none", true},
                                           BigCase{"PackedByTarget", "zstd", false},
                                           BigCase{"PackedByTheScreen", "zstd", true}),
                         [](const auto& param) { return std::string(param.param.name); });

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
