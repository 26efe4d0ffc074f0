#include "installer/payload.h"

#include <gtest/gtest.h>

#include <string>

#include "installer/places.h"
#include "platform/failure.h"
#include "tests/installer/installer_fixture.h"

namespace {

using PayloadTest = InstallerTest;

// The running test program stands in for the installer's executable: its
// last n bytes are the payload when the offset is its length less n.
int32_t OffsetForPayload(size_t n) {
    return static_cast<int32_t>(OwnBytes().size() - n);
}

TEST_F(PayloadTest, CopiesExactlyThePayloadAcrossChunkBoundaries) {
    // One byte; around one 2048-byte step; two full steps and no empty one
    // after; a run ending on a short step.
    for (size_t n : {1u, 2047u, 2048u, 2049u, 4096u, 2 * 2048u + 914u}) {
        SeparatePayload(OffsetForPayload(n));
        EXPECT_EQ(ReadHostFile(start_ / "TEMPINST.QEM"), OwnBytes().substr(OwnBytes().size() - n))
            << n;
    }
}

TEST_F(PayloadTest, AnEarlierArchiveCopyIsCutToTheNewPayload) {
    WriteHostFile(start_ / "TEMPINST.QEM", std::string(10000, 'x'));
    SeparatePayload(OffsetForPayload(3));
    EXPECT_EQ(ReadHostFile(start_ / "TEMPINST.QEM"), OwnBytes().substr(OwnBytes().size() - 3));
    CheckArchive();  // returns: the copy is not empty
}

using PayloadDeathTest = InstallerTest;

TEST_F(PayloadDeathTest, AnEmptyPayloadEndsTheInstallerWithZeroAndKeepsTheEmptyCopy) {
    EXPECT_EXIT(
        {
            CaptureStdout();
            SeparatePayload(OffsetForPayload(0));
            CheckArchive();
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(fs::exists(start_ / "TEMPINST.QEM"));
    EXPECT_EQ(fs::file_size(start_ / "TEMPINST.QEM"), 0u);
    EXPECT_EQ(CapturedStdout(), "") << "no message of its own";
}

TEST_F(PayloadDeathTest, AnExecutableShorterThanTheOffsetFailsAsAShortRead) {
    EXPECT_EXIT(
        {
            CaptureStdout();
            SeparatePayload(OffsetForPayload(0) + 5000);
        },
        ::testing::ExitedWithCode(kErrorReadPastEnd), "");
    EXPECT_EQ(CapturedStdout(), FailureReport(100, kAtSeparateRead));
    EXPECT_FALSE(fs::exists(start_ / "TEMPINST.QEM")) << "the copy begun goes";
}

TEST_F(PayloadDeathTest, AnArchiveCopyThatCannotBeCreatedFailsAtTheCreate) {
    fs::create_directory(start_ / "TEMPINST.QEM");
    EXPECT_EXIT(
        {
            CaptureStdout();
            SeparatePayload(OffsetForPayload(10));
        },
        ::testing::ExitedWithCode(kErrorAccessDenied), "");
    EXPECT_EQ(CapturedStdout(), FailureReport(5, kAtSeparateCreateTarget));
}

}  // namespace
