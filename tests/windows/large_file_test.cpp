// A release past every 32-bit field, built for windows and installed under
// Wine through the screen: a sparse file of 5 GiB and a small file behind
// it arrive with every byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/harness/pty_harness.h"
#include "tests/harness/screen_install.h"
#include "tests/sample/sample_run.h"
#include "tests/windows/wine_machine.h"

namespace wintest {
namespace {

constexpr uint64_t kBig = (uint64_t{5} << 30) + 3;

struct Piece {
    uint64_t at;
    std::string bytes;
};

const std::vector<Piece> kPieces = {{0, "start"},
                                    {(uint64_t{1} << 31) - 2, "across 2 GiB"},
                                    {(uint64_t{1} << 32) - 3, "across 4 GiB"},
                                    {kBig - 4, "end!"}};

// The file's bytes at each piece, and zeros between them, read where the
// file keeps data (a file written whole is read whole).
::testing::AssertionResult HoldsThePieces(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0) return ::testing::AssertionFailure() << "no " << path;
    if (static_cast<uint64_t>(status.st_size) != kBig) {
        close(fd);
        return ::testing::AssertionFailure() << path << " is " << status.st_size << " bytes";
    }
    std::vector<char> chunk(1 << 20);
    for (off_t at = 0; at < status.st_size;) {
        off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0) break;
        off_t end = lseek(fd, data, SEEK_HOLE);
        for (off_t pos = data; pos < end;) {
            const size_t n = static_cast<size_t>(std::min<off_t>(end - pos, chunk.size()));
            if (pread(fd, chunk.data(), n, pos) != static_cast<ssize_t>(n)) {
                close(fd);
                return ::testing::AssertionFailure() << "cannot read " << path;
            }
            std::vector<char> wanted(n, 0);
            for (const Piece& piece : kPieces) {
                const uint64_t from = std::max<uint64_t>(piece.at, static_cast<uint64_t>(pos));
                const uint64_t to = std::min<uint64_t>(piece.at + piece.bytes.size(),
                                                       static_cast<uint64_t>(pos) + n);
                for (uint64_t byte = from; byte < to; ++byte) {
                    wanted[byte - static_cast<uint64_t>(pos)] = piece.bytes[byte - piece.at];
                }
            }
            if (std::memcmp(chunk.data(), wanted.data(), n) != 0) {
                close(fd);
                return ::testing::AssertionFailure() << path << " differs after " << pos;
            }
            pos += static_cast<off_t>(n);
        }
        at = end;
    }
    close(fd);
    return ::testing::AssertionSuccess();
}

TEST(WindowsLargeFile, FiveGibibytesInstallWhole) {
    WineMachine wine;
    const fs::path tree = wine.Scratch() / "tree";
    fs::create_directories(tree);
    {
        const int fd = open((tree / "big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kBig)), 0);
        for (const Piece& piece : kPieces) {
            ASSERT_EQ(
                pwrite(fd, piece.bytes.data(), piece.bytes.size(), static_cast<off_t>(piece.at)),
                static_cast<ssize_t>(piece.bytes.size()));
        }
        close(fd);
    }
    sample_test::WriteFile(tree / "z.txt", "after the big one");
    const fs::path manifest = wine.Scratch() / "release.toml";
    sample_test::WriteFile(manifest,
                           "target = \"windows\"\nreleaser = \"TESTERS\"\ndate = \"28-02-98\"\n"
                           "time = \"02:20\"\ncompression = \"zstd\"\n\n[[entry]]\nkind = "
                           "\"tree\"\nsource = \"tree\"\n");
    const fs::path installer = wine.Scratch() / "INSTALL.EXE";
    const sample_test::Outcome built = sample_test::RunCommand(
        {QEMPACK_EXE, "build", "-q", manifest.string(), "-o", installer.string()});
    ASSERT_EQ(built.exitCode, 0) << built.output;

    const fs::path start = wine.Scratch() / "start";
    fs::create_directories(start);
    qemtest::SpawnOptions options;
    options.argv = {"/usr/bin/wine", installer.string()};
    options.cwd = start.string();
    options.env = wine.Environment();
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    options.pcPalette = true;
    ASSERT_EQ(qemtest::InstallThroughTheScreen(std::move(options), "DEST").problem, "");

    EXPECT_TRUE(HoldsThePieces(start / "DEST/big.bin"));
    EXPECT_EQ(sample_test::ReadFile(start / "DEST/z.txt"), "after the big one");
    EXPECT_FALSE(fs::exists(start / "TEMPINST.QEM"));
}

}  // namespace
}  // namespace wintest
