// The room an install takes on a small disk of its own: the release once,
// plus its largest file and the margin, with the archive copy given back as
// it is unpacked; and a disk with less is found before a byte is written,
// in words that name the disk and both sizes. Each case runs on tmpfs and
// on a loop-mounted ext4, whose blocks and holes differ.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/hardening/release_kit.h"

namespace hardening {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// The margin the installer asks beside a release's files.
constexpr uint64_t kMargin = kMiB;

const std::vector<Entry> kRelease = {{Entry::kFile, "LARGEST.DAT", Pattern(3 * kMiB, 1)},
                                     {Entry::kDirectory, "SUB", ""},
                                     {Entry::kFile, "MIDDLE.DAT", Pattern(2 * kMiB, 2)},
                                     {Entry::kFile, "SMALL.DAT", Pattern(kMiB, 3)}};
constexpr uint64_t kReleaseBytes = 6 * kMiB;
constexpr uint64_t kLargestBytes = 3 * kMiB;

enum class DiskKind { kTmpfs, kExt4 };

std::string KindName(DiskKind kind) {
    return kind == DiskKind::kTmpfs ? "Tmpfs" : "Ext4";
}

uint64_t FreeBytes(const fs::path& dir) {
    struct statvfs room;
    if (statvfs(dir.c_str(), &room) != 0) return 0;
    return static_cast<uint64_t>(room.f_bfree) * room.f_frsize;
}

class DiskRoom : public testing::TestWithParam<DiskKind> {
  protected:
    // A disk of about `bytes` free at `dir`, of the row's kind; false (with
    // the reason) when the machine cannot make one.
    bool Mount(const fs::path& dir, uint64_t bytes, std::string* why) {
        if (!PrivateMounts(why)) return false;
        if (GetParam() == DiskKind::kTmpfs) {
            MountSmallDisk(dir, bytes);
            return true;
        }
        // ext4 keeps a part for itself: the image is made larger, and the
        // room it gives is what the test counts from.
        fs::create_directories(dir);
        const fs::path image = scratch_ / ("disk" + std::to_string(images_++) + ".img");
        const uint64_t size = bytes + bytes / 4 + 2 * kMiB;
        fs::resize_file(WriteEmpty(image), size);
        const std::string make =
            "mkfs.ext4 -q -F -m 0 -b 4096 -O ^has_journal '" + image.string() + "' >/dev/null 2>&1";
        const std::string mount =
            "mount -o loop '" + image.string() + "' '" + dir.string() + "' >/dev/null 2>&1";
        if (system(make.c_str()) != 0 || system(mount.c_str()) != 0) {
            *why = "no loop-mounted ext4 here (mkfs.ext4 or a loop device is missing)";
            return false;
        }
        // What ext4 gives beyond `bytes` is taken, so that both kinds hold
        // the same room.
        const uint64_t free = FreeBytes(dir);
        if (free > bytes) {
            const std::string fill = "fallocate -l " + std::to_string(free - bytes) + " '" +
                                     (dir / "taken").string() + "'";
            if (system(fill.c_str()) != 0) {
                *why = "fallocate could not take the room ext4 gives beyond the test's";
                return false;
            }
        }
        return true;
    }

    static fs::path WriteEmpty(const fs::path& path) {
        WriteBytes(path, "");
        return path;
    }

    Scratch scratch_;
    int images_ = 0;
};

// The disk's free room, polled while `run` runs: the least seen.
uint64_t LeastFreeWhile(const fs::path& dir, const std::function<void()>& run) {
    std::atomic<bool> done{false};
    std::atomic<uint64_t> least{FreeBytes(dir)};
    std::thread poller([&] {
        while (!done) {
            const uint64_t now = FreeBytes(dir);
            if (now < least) least = now;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    run();
    done = true;
    poller.join();
    return least;
}

void ExpectNoCopy(const fs::path& start) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(start / "TEMPINST.QEM")));
}

TEST_P(DiskRoom, AReleaseThatFitsOnceButNotTwiceInstalls) {
    std::string why;
    const fs::path start = scratch_ / "start";
    // Room for the release, its largest file and the margin, with a little
    // for the file system's own: far less than the release twice.
    const uint64_t disk = kReleaseBytes + kLargestBytes + kMargin + kMiB;
    ASSERT_LT(disk, 2 * kReleaseBytes + kMargin);
    if (!Mount(start, disk, &why)) GTEST_SKIP() << why;
    const Release release = BuildRelease(scratch_ / "build", kRelease);

    const uint64_t before = FreeBytes(start);
    PipeOutcome run{};
    const uint64_t least = LeastFreeWhile(start, [&] {
        run = RunFromPipe(release, {"--target", "DEST"}, {.startDir = start});
    });
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(TreeOf(start / "DEST"), InstalledTree(kRelease));
    ExpectNoCopy(start);
    const uint64_t peak = before - least;
    EXPECT_LE(peak, kReleaseBytes + kLargestBytes + kMargin)
        << "peak " << peak << " bytes on " << KindName(GetParam());
    RecordProperty("peak_bytes", std::to_string(peak));
    std::cout << "[ room     ] " << KindName(GetParam()) << ": peak " << peak << " bytes for a "
              << kReleaseBytes << "-byte release (" << static_cast<double>(peak) / kReleaseBytes
              << " of it)\n";
}

// The words of a disk too small: its mount point, then what is needed and
// what is free, both in bytes.
void ExpectShortageWords(const std::string& err, const fs::path& disk, uint64_t freeNow) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        err, match,
        std::regex("installer: the disk mounted at (\\S+) \\(holding [^)]*\\) has too little "
                   "room: the install needs ([0-9]+) bytes \\([0-9.]+ MiB\\) more there and "
                   "([0-9]+) bytes \\([0-9.]+ MiB\\) is free")))
        << err;
    EXPECT_EQ(fs::path(match[1].str()), disk) << err;
    const uint64_t needed = std::stoull(match[2]);
    const uint64_t free = std::stoull(match[3]);
    EXPECT_GT(needed, free) << err;
    // The free room said is the disk's, give or take what the run wrote.
    EXPECT_LE(free, freeNow + kMiB) << err;
}

TEST_P(DiskRoom, AReleaseThatDoesNotFitEndsBeforeAnythingIsWritten) {
    std::string why;
    const fs::path start = scratch_ / "start";
    // The archive copy fits, the files beside it do not.
    if (!Mount(start, kReleaseBytes + kMargin + kMiB, &why)) GTEST_SKIP() << why;
    const Release release = BuildRelease(scratch_ / "build", kRelease);
    const PipeOutcome run = RunFromPipe(release, {"--target", "DEST"}, {.startDir = start});
    EXPECT_EQ(run.exitCode, 101) << run.out << run.err;
    EXPECT_TRUE(std::regex_match(run.out, std::regex("Runtime error 101 at [0-9A-F:]{9}\\.\n")))
        << run.out;
    ExpectShortageWords(run.err, start, FreeBytes(start));
    ASSERT_TRUE(fs::is_directory(start / "DEST"));
    EXPECT_TRUE(fs::is_empty(start / "DEST"));
    ExpectNoCopy(start);
}

TEST_P(DiskRoom, ADestinationDiskTooSmallIsNamedAndTheStartDiskLeftAlone) {
    std::string why;
    const fs::path start = scratch_ / "start";
    const fs::path dest = scratch_ / "dest";
    fs::create_directories(start);
    if (!Mount(dest, kReleaseBytes / 2, &why)) GTEST_SKIP() << why;
    const Release release = BuildRelease(scratch_ / "build", kRelease);
    const PipeOutcome run =
        RunFromPipe(release, {"--target", (dest / "INTO").string()}, {.startDir = start});
    EXPECT_EQ(run.exitCode, 101) << run.out << run.err;
    ExpectShortageWords(run.err, dest, FreeBytes(dest));
    EXPECT_TRUE(fs::is_empty(dest / "INTO"));
    EXPECT_TRUE(fs::is_empty(start));
}

// The start disk is asked before the copy gets a byte; a damaged download
// there still says it is damaged (23) rather than that the disk is full.
TEST_P(DiskRoom, AStartDiskTooSmallForTheArchiveCopyIsFoundBeforeItIsWritten) {
    std::string why;
    const fs::path start = scratch_ / "start";
    if (!Mount(start, kReleaseBytes / 2, &why)) GTEST_SKIP() << why;
    Release release = BuildRelease(scratch_ / "build", kRelease);
    const PipeOutcome run = RunFromPipe(release, {"--target", "DEST"}, {.startDir = start});
    EXPECT_EQ(run.exitCode, 101) << run.out << run.err;
    ExpectShortageWords(run.err, start, FreeBytes(start));
    ExpectNoCopy(start);
    EXPECT_FALSE(fs::exists(start / "DEST"));

    FlipPayloadByte(release, kReleaseBytes - 1);
    const PipeOutcome damaged = RunFromPipe(release, {"--target", "DEST"}, {.startDir = start});
    EXPECT_EQ(damaged.exitCode, 23) << damaged.out << damaged.err;
    EXPECT_EQ(damaged.err.find("too little room"), std::string::npos) << damaged.err;
    ExpectNoCopy(start);
    EXPECT_FALSE(fs::exists(start / "DEST"));
}

// The archive copy is given back through the descriptor it is read by, and
// only while it is the file as the installer last left it: a change made
// to it meanwhile by name (here while the second file is copied, after the
// first one's part was given back) is refused, and the copy goes.
TEST(ArchiveCopyGivenBack, AChangeMadeToItMeanwhileIsRefused) {
    Scratch scratch;
    const fs::path start = scratch / "start";
    fs::create_directories(start);
    const std::vector<Entry> entries = {{Entry::kFile, "FIRST.DAT", Pattern(256 * 1024, 1)},
                                        {Entry::kFile, "BIG.DAT", Pattern(2 * kMiB, 2)},
                                        {Entry::kFile, "LAST.DAT", Pattern(64 * 1024, 3)}};
    const Release release = BuildRelease(scratch / "build", entries);
    InstallerRun run(release, {.startDir = start, .paceWritesTo = "/BIG.DAT"});
    ASSERT_TRUE(run.Destination("DEST")) << run.Dump();
    run.Key(" ");
    ASSERT_TRUE(run.program().WaitForText("BIG.DAT", kStage)) << run.Dump();
    run.program().Pump(qemtest::Millis{100});
    {
        // One byte of LAST.DAT's part, not read yet, changed in place.
        std::fstream copy(start / "TEMPINST.QEM", std::ios::binary | std::ios::in | std::ios::out);
        ASSERT_TRUE(copy.good());
        copy.seekp(static_cast<std::streamoff>(release.payload.size() - 10));
        copy.put('x');
    }
    const qemtest::ExitStatus status = run.End();
    EXPECT_TRUE(status.Exited(5)) << status.Describe() << "\n" << run.Dump();
    EXPECT_EQ(run.ReportedNumber(), 5) << run.Report();
    EXPECT_EQ(ReadBytes(start / "DEST" / "FIRST.DAT"), entries[0].content);
    EXPECT_FALSE(fs::exists(start / "DEST" / "LAST.DAT"));
    ExpectNoCopy(start);
}

// Room checked first does not keep another program from filling the disk
// meanwhile: the write that fails then ends the install with 101, and
// neither the file cut short nor the archive copy is left behind.
TEST(ArchiveCopyGivenBack, ADiskFilledMeanwhileLeavesNeitherTheCutFileNorTheCopy) {
    Scratch scratch;
    std::string why;
    if (!PrivateMounts(&why)) GTEST_SKIP() << why;
    const fs::path start = scratch / "start";
    MountSmallDisk(start, 16 * kMiB);
    const std::vector<Entry> entries = {{Entry::kFile, "FIRST.DAT", Pattern(256 * 1024, 1)},
                                        {Entry::kFile, "BIG.DAT", Pattern(2 * kMiB, 2)},
                                        {Entry::kFile, "LAST.DAT", Pattern(64 * 1024, 3)}};
    const Release release = BuildRelease(scratch / "build", entries);
    InstallerRun run(release, {.startDir = start, .paceWritesTo = "/BIG.DAT"});
    ASSERT_TRUE(run.Destination("DEST")) << run.Dump();
    run.Key(" ");
    ASSERT_TRUE(run.program().WaitForText("BIG.DAT", kStage)) << run.Dump();
    {
        // Another program takes what is left, as fast as it can.
        std::ofstream filler(start / "filler", std::ios::binary);
        const std::string chunk(64 * 1024, 'f');
        while (filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) &&
               filler.flush()) {
        }
    }
    const qemtest::ExitStatus status = run.End();
    EXPECT_TRUE(status.Exited(101)) << status.Describe() << "\n" << run.Dump();
    EXPECT_EQ(run.ReportedNumber(), 101) << run.Report();
    EXPECT_EQ(TreeOf(start / "DEST"),
              (std::map<std::string, std::string>{{"FIRST.DAT", entries[0].content}}));
    ExpectNoCopy(start);
}

INSTANTIATE_TEST_SUITE_P(Installer, DiskRoom, testing::Values(DiskKind::kTmpfs, DiskKind::kExt4),
                         [](const testing::TestParamInfo<DiskKind>& param) {
                             return KindName(param.param);
                         });

}  // namespace
}  // namespace hardening
