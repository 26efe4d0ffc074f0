// Records copied from one open file to another: by the kernel where both
// files are on one file system, through the buffer where the kernel refuses
// (two file systems), each file left at the position reads and writes of the
// same records would leave it, and a short source or a full disk failing
// where those reads and writes fail, with no file left cut short.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "platform/failure.h"
#include "platform/files.h"
#include "tests/files/files_fixture.h"

namespace {

constexpr Place kRead = MakePlace(0x0052, 0x0001);
constexpr Place kWrite = MakePlace(0x0052, 0x0002);
constexpr Place kOther = MakePlace(0x0052, 0x0003);

constexpr uint16_t kBufferBytes = 4096;
uint8_t buffer[kBufferBytes];

std::string Report(uint16_t number, Place at) {
    char text[64];
    snprintf(text, sizeof text, "Runtime error %03u at %04X:%04X.\n", number,
             static_cast<unsigned>(at >> 16), static_cast<unsigned>(at & 0xFFFF));
    return text;
}

// Bytes that differ from one 4 KiB block to the next, so that a block copied
// to the wrong place shows.
std::string Pattern(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 12));
    return bytes;
}

// Two small disks of their own, A and B, below the scratch directory, in a
// mount namespace of the test's own so that nothing shows outside it.
class CopyRecordsTest : public ScratchDirTest {
  protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        static bool isolated = unshare(CLONE_NEWNS) == 0 &&
                               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        ASSERT_TRUE(isolated) << "needs a mount namespace of its own (root): " << strerror(errno);
    }
    void TearDown() override {
        for (const char* disk : {"A", "B"}) umount2((scratch_ + "/" + disk).c_str(), MNT_DETACH);
        ScratchDirTest::TearDown();
    }
    void Disks(uint64_t bytesOfB) {
        for (const char* disk : {"A", "B"}) {
            const std::string dir = scratch_ + "/" + disk;
            ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
            const std::string size =
                "size=" + std::to_string(disk[0] == 'A' ? 64u << 20 : bytesOfB) + ",mode=0755";
            ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()), 0) << strerror(errno);
        }
    }
};

// Pieces of both kinds in turn: read before and written after a copy, so
// that each file's position is checked at every step, and copies that start
// inside what was read ahead, end inside a block and reach the end.
TEST_F(CopyRecordsTest, BothFilesMoveOnAsReadsAndWritesWould) {
    Disks(64u << 20);
    const std::string source = Pattern((3u << 20) + 777);
    WriteHostFile("A/SOURCE.BIN", source);
    struct Case {
        const char* what;
        const char* made;
    } cases[] = {{"on the source's file system: the kernel copies", "A\\OUT.BIN"},
                 {"on another file system: the kernel refuses, the buffer copies", "B\\OUT.BIN"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileHandle from;
        BindFile(from, "A\\SOURCE.BIN");
        OpenExisting(from, 1, kOther);
        FileHandle to;
        BindFile(to, c.made);
        CreateEmpty(to, 1, kOther);

        std::string expected;
        auto read = [&](uint16_t n) {
            std::string got(n, '\0');
            ReadBlock(from, got.data(), n, kRead);
            WriteBlock(to, got.data(), n, kWrite);
            expected += got;
        };
        auto copy = [&](int32_t n) {
            const size_t at = expected.size();
            CopyRecords(from, to, n, buffer, kBufferBytes, kRead, kWrite);
            expected += source.substr(at, static_cast<size_t>(n));
            EXPECT_EQ(FileLength(to, kOther), static_cast<int32_t>(expected.size()));
        };
        read(1000);
        copy((2 << 20) + 5);
        read(100);
        copy(3);
        copy(0);
        copy(static_cast<int32_t>(source.size() - expected.size()));
        EXPECT_TRUE(AtEnd(from, kOther));
        CloseFile(from, kOther);
        CloseFile(to, kOther);
        EXPECT_EQ(expected, source);
        EXPECT_TRUE(ReadHostFile(std::string(c.made).replace(1, 1, "/")) == source);
    }
}

// B holds 1.5 MiB: a copy that needs more than it has left fills it, whether
// the kernel copies (from a source on B itself) or the buffer does (from A).
// A copy of more than the source holds fails as a read past its end would.
TEST_F(CopyRecordsTest, AFullDiskAndAShortSourceFailWhereTheirCallsDo) {
    Disks(3u << 19);
    struct Case {
        const char* what;
        const char* from;
        size_t sourceBytes;
        const char* made;
        int32_t count;
        uint16_t error;
        Place at;
    } cases[] = {
        {"the kernel's copy fills the disk", "B\\SOURCE.BIN", 1u << 20, "B\\OUT.BIN", 1 << 20,
         kErrorDiskWrite, kWrite},
        {"the buffer's copy fills the disk", "A\\SOURCE.BIN", 3u << 20, "B\\OUT.BIN", 3 << 20,
         kErrorDiskWrite, kWrite},
        {"a source shorter than the copy, on one file system", "A\\SOURCE.BIN", 3u << 20,
         "A\\OUT.BIN", (3 << 20) + 1, kErrorReadPastEnd, kRead},
        {"a source shorter than the copy, on two", "A\\SOURCE.BIN", 1u << 20, "B\\OUT.BIN",
         (1 << 20) + 1, kErrorReadPastEnd, kRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink("A/SOURCE.BIN");
        unlink("B/SOURCE.BIN");
        WriteHostFile(std::string(c.from).replace(1, 1, "/"), Pattern(c.sourceBytes));
        const std::string words = scratch_ + "/words.txt";
        ChildOutcome outcome = RunInChild([&] {
            const int errors = open(words.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (errors >= 0) dup2(errors, 2);
            FileHandle from;
            BindFile(from, c.from);
            OpenExisting(from, 1, kOther);
            FileHandle to;
            BindFile(to, c.made);
            CreateEmpty(to, 1, kOther);
            CopyRecords(from, to, c.count, buffer, kBufferBytes, kRead, kWrite);
            CloseFile(to, kOther);
        });
        EXPECT_EQ(outcome.exitCode, c.error);
        EXPECT_EQ(outcome.output, "[released]" + Report(c.error, c.at));
        // A full disk names the file that was being written, whichever copy
        // met it.
        if (c.at == kWrite) {
            EXPECT_NE(ReadHostFile(words).find("(while writing "), std::string::npos)
                << ReadHostFile(words);
            EXPECT_NE(ReadHostFile(words).find("OUT.BIN)"), std::string::npos)
                << ReadHostFile(words);
        }
        EXPECT_FALSE(HostEntryExists("A/OUT.BIN"));
        EXPECT_FALSE(HostEntryExists("B/OUT.BIN"));
    }
}

}  // namespace
