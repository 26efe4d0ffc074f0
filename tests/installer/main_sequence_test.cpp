#include "installer/main_sequence.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "installer/places.h"
#include "platform/failure.h"
#include "platform/host/host_console.h"
#include "tests/installer/exit_capture.h"
#include "tests/installer/installer_fixture.h"
#include "tests/installer/test_package.h"

namespace {

constexpr size_t kPayloadBytes = 150;
constexpr size_t kTrailingBytes = 7;  // behind the last entry: copied, never read

uint8_t ByteOfWordByDefinition(uint8_t low, uint8_t high) {
    int value = static_cast<int16_t>(low | (high << 8));
    while (value > 255) value -= 255;
    return static_cast<uint8_t>(value & 0xFF);
}

// The whole installer run, in a child process, with the running test program
// as its executable: the package's payload is the program's last bytes.
class MainSequenceTest : public InstallerTest {
  protected:
    void SetUp() override {
        InstallerTest::SetUp();
        UsePayload(kPayloadBytes + kTrailingBytes);
        startDac_ = CurrentDac();
        payload_ = OwnBytes().substr(OwnBytes().size() - kPayloadBytes - kTrailingBytes);
    }

    void UsePayload(size_t bytes,
                    std::vector<TestEntry> entries = {
                        {"A.BIN", 1, 100}, {"SUB", 0, 0}, {"B.TX_", 1, 50}, {"E.DAT", 1, 0}}) {
        TestPackage package;
        package.payloadOffset = static_cast<int32_t>(OwnBytes().size() - bytes);
        package.entries = std::move(entries);
        package.payload = OwnBytes().substr(OwnBytes().size() - bytes);
        InstallPackage(package);
    }

    // Each run starts from a fresh console: a child reads only its copy of
    // the keys, so this process still holds them.
    void Run(const std::string& keys, int exitCode) {
        StartConsoleHeadless();
        PushKeys(keys);
        EXPECT_EXIT(
            {
                CaptureStdout();
                CaptureExitStateTo(root_ / "exit.bin");
                RunInstaller();
            },
            ::testing::ExitedWithCode(exitCode), "")
            << "keys: " << keys;
        exit_ = ReadExitState(root_ / "exit.bin");
        ASSERT_TRUE(exit_.valid);
    }

    // The release as it must stand in `dir`.
    void ExpectInstalledIn(const fs::path& dir) {
        EXPECT_EQ(ReadHostFile(dir / "A.BIN"), payload_.substr(0, 100)) << dir;
        std::string decoded;
        for (size_t i = 100; i + 1 < 150; i += 2) {
            decoded += static_cast<char>(ByteOfWordByDefinition(
                static_cast<uint8_t>(payload_[i]), static_cast<uint8_t>(payload_[i + 1])));
        }
        EXPECT_EQ(ReadHostFile(dir / "SUB" / "B.TXC"), decoded) << dir;
        EXPECT_FALSE(fs::exists(dir / "SUB" / "B.TX_")) << dir;
        EXPECT_TRUE(fs::exists(dir / "SUB" / "E.DAT")) << dir;
        EXPECT_FALSE(fs::exists(start_ / "TEMPINST.QEM")) << "archive copy erased";
    }

    bool ScreenIsBlank(uint8_t attr) const {
        for (int row = 1; row <= 25; ++row) {
            for (int column = 1; column <= 80; ++column) {
                if (exit_.Char(column, row) != ' ' || exit_.Attr(column, row) != attr) return false;
            }
        }
        return true;
    }

    std::string payload_;
    std::array<uint8_t, 768> startDac_{};
    ExitState exit_;
};

TEST_F(MainSequenceTest, EnterOnAnEmptyFieldInstallsIntoTheStartDirectory) {
    Run("\r"
        " "
        " ",
        0);
    ExpectInstalledIn(start_);
    EXPECT_EQ(exit_.cursorStart, 6) << "underline cursor at the end";
    EXPECT_EQ(CapturedStdout(), "");
}

// The viewer is this test program again, carried by the package: the
// program's bytes up to where the other entries' bytes start (the rest is
// its section table, which nothing needs to run it). It notes how it was
// started and ends with 7, which the installer passes over.
TEST_F(MainSequenceTest, ATypedDestinationWithATrailingBackslashRunsTheViewerThere) {
    const size_t whole = OwnBytes().size();
    const auto viewerBytes = static_cast<int32_t>(whole - kPayloadBytes - kTrailingBytes);
    UsePayload(whole, {{"QEM-INFO.EXE", 1, viewerBytes},
                       {"A.BIN", 1, 100},
                       {"SUB", 0, 0},
                       {"B.TX_", 1, 50},
                       {"E.DAT", 1, 0}});
    fs::create_directory(start_ / "INST");
    setenv("QEM_TEST_VIEWER_MARK", (root_ / "viewer.txt").c_str(), 1);
    Run("inst\\\r"
        " "
        " ",
        0);
    unsetenv("QEM_TEST_VIEWER_MARK");
    ExpectInstalledIn(start_ / "INST");
    std::string viewer = ReadHostFile(root_ / "viewer.txt");
    EXPECT_NE(viewer.find("arguments 0\n"), std::string::npos) << viewer;
    // In the destination, with none of the installer's files open.
    EXPECT_NE(viewer.find("directory " + (start_ / "INST").string() + "\n"), std::string::npos)
        << viewer;
    EXPECT_NE(viewer.find("descriptors 0\n"), std::string::npos) << viewer;
}

// A viewer the release did not write is never run: whatever stands at the
// name is someone else's.
TEST_F(MainSequenceTest, AViewerTheReleaseDidNotWriteIsNotRun) {
    fs::create_directory(start_ / "INST");
    fs::copy_file("/proc/self/exe", start_ / "INST" / "QEM-INFO.EXE");
    setenv("QEM_TEST_VIEWER_MARK", (root_ / "viewer.txt").c_str(), 1);
    Run("inst\r"
        " "
        " ",
        0);
    unsetenv("QEM_TEST_VIEWER_MARK");
    ExpectInstalledIn(start_ / "INST");
    EXPECT_FALSE(fs::exists(root_ / "viewer.txt"));
    EXPECT_EQ(CapturedStdout(), "");
}

TEST_F(MainSequenceTest, AMissingViewerStillEndsWithZero) {
    Run("new\r"
        " "
        " ",
        0);
    ExpectInstalledIn(start_ / "new");
}

// A directory beside the destination whose name differs from it in case
// only: every entry lands in the one typed, none in its twin.
TEST_F(MainSequenceTest, ADestinationWithATwinInAnotherCaseGetsEveryEntry) {
    fs::create_directory(start_ / "Inst");
    fs::create_directory(start_ / "INST");
    Run("Inst\r"
        " "
        " ",
        0);
    ExpectInstalledIn(start_ / "Inst");
    EXPECT_TRUE(fs::is_empty(start_ / "INST"));
}

// A refused destination reopens the editor on its expanded form: the
// Backspaces below act on that text, so where the release lands shows what
// the editor held.
TEST_F(MainSequenceTest, RefusedDestinationsReopenTheEditorOnTheExpandedPath) {
    struct Case {
        const char* what;
        std::string keys;
        const char* landsIn;
    };
    const Case cases[] = {
        // A root loses its backslash and is the bare drive "C:", never a
        // directory: two Backspaces empty the field.
        {"a drive root",
         "c:\\\r"
         "\x7f\x7f"
         "inst2\r",
         "inst2"},
        // One level is made at a time: "...\nope\x" is refused, "...\nope"
        // is then made.
        {"a missing parent",
         "nope/x\r"
         "\x7f\x7f\r",
         "nope"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Run(c.keys + " " + " ", 0);
        ExpectInstalledIn(start_ / c.landsIn);
    }
}

TEST_F(MainSequenceTest, EscErasesTheArchiveCopyAndLeavesABlankScreen) {
    struct Case {
        const char* what;
        std::string keys;
        uint8_t cursorStart;
    };
    const Case cases[] = {
        {"straight away", "\x1b", 6},
        {"in overwrite mode, after a refused root",
         "c:\\\r"
         "\x1b[2~"
         "\x1b",
         0},
    };
    for (const Case& c : cases) {
        Run(c.keys, 0);
        EXPECT_FALSE(fs::exists(start_ / "TEMPINST.QEM")) << c.what;
        EXPECT_TRUE(ScreenIsBlank(0x0F)) << c.what;
        EXPECT_EQ(exit_.dac, startDac_) << c.what << ": palette restored";
        EXPECT_EQ(exit_.cursorStart, c.cursorStart) << c.what << ": the editor's cursor";
        EXPECT_EQ(std::distance(fs::directory_iterator(start_), fs::directory_iterator()), 0)
            << c.what;
    }
}

// A release of empty files only has nothing to copy out: its empty archive
// copy ends the run.
TEST_F(MainSequenceTest, AnEmptyPayloadEndsAfterTheFirstStartupLine) {
    UsePayload(0, {{"E.DAT", 1, 0}, {"SUB", 0, 0}});
    Run("", 0);
    EXPECT_EQ(fs::file_size(start_ / "TEMPINST.QEM"), 0u);
    EXPECT_EQ(CapturedStdout(), "");
    EXPECT_EQ(exit_.cursorStart, 32) << "cursor hidden";
    std::string characters;
    for (size_t i = 0; i < exit_.text.size(); i += 2) characters += exit_.text[i];
    size_t at = characters.find("separated installation package archive from executable...");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(exit_.text[2 * at + 1], '\x0A') << "first letter highlighted";
    EXPECT_EQ(exit_.text[2 * at + 3], '\x02');
    EXPECT_EQ(characters.find("file allocation"), std::string::npos);
}

// A payload that is not what the file table says (cut, here at its very
// start, or with a byte changed) is a damaged download: it is refused before
// anything is shown, and the archive copy holding it goes.
TEST_F(MainSequenceTest, ADamagedOrCutPayloadIsRefusedBeforeAnythingIsShown) {
    struct Case {
        const char* what;
        size_t bytes;
        size_t changeAt;  // the byte of the payload to change, or npos
    } cases[] = {
        {"cut at the payload offset", 0, std::string::npos},
        {"cut inside the last entry", 120, std::string::npos},
        {"a byte of the first entry changed", kPayloadBytes + kTrailingBytes, 40},
        {"a byte of the second entry changed", kPayloadBytes + kTrailingBytes, 149},
    };
    for (const Case& c : cases) {
        UsePayload(c.bytes);
        if (c.changeAt != std::string::npos) {
            // The table's CRCs are taken of other bytes than the payload's.
            TestPackage package;
            package.payloadOffset = static_cast<int32_t>(OwnBytes().size() - c.bytes);
            package.entries = {{"A.BIN", 1, 100}, {"SUB", 0, 0}, {"B.TX_", 1, 50}, {"E.DAT", 1, 0}};
            package.payload = OwnBytes().substr(OwnBytes().size() - c.bytes);
            package.payload[c.changeAt] = static_cast<char>(package.payload[c.changeAt] ^ 0x20);
            InstallPackage(package);
        }
        Run("", kErrorDataCrc);
        EXPECT_EQ(CapturedStdout(), FailureReport(kErrorDataCrc, kAtSeparateCheck)) << c.what;
        EXPECT_EQ(std::distance(fs::directory_iterator(start_), fs::directory_iterator()), 0)
            << c.what << ": nothing is left";
        std::string characters;
        for (size_t i = 0; i < exit_.text.size(); i += 2) characters += exit_.text[i];
        EXPECT_EQ(characters.find("separated installation package"), std::string::npos) << c.what;
    }
}

// A destination that names a file is accepted (the search finds plain files
// too) and the run fails when it enters it, with the release panel's lines
// still up and the lamps as the run set them.
TEST_F(MainSequenceTest, ADestinationThatNamesAFileFailsWithThree) {
    WriteHostFile(start_ / "afile", "not a directory");
    Run("afile\r"
        " ",
        kErrorPathNotFound);
    EXPECT_EQ(CapturedStdout(), FailureReport(kErrorPathNotFound, kAtExtractEnterDestination));
    EXPECT_FALSE(fs::exists(start_ / "TEMPINST.QEM")) << "the archive copy goes";
    EXPECT_EQ(exit_.Attr(40, 10), 0x0C);
    EXPECT_EQ(exit_.Attr(60, 10), 0x0C);
    EXPECT_EQ(exit_.Attr(40, 11), 0x8C);
    EXPECT_EQ(exit_.Attr(60, 11), 0x8C);
    EXPECT_EQ(exit_.Char(47, 14), 'r') << "releaser line still shown";
    EXPECT_EQ(exit_.Char(68, 8), '[');
}

}  // namespace
