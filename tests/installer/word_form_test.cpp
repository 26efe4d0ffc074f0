#include "installer/word_form.h"

#include <gtest/gtest.h>

#include <string>

#include "installer/places.h"
#include "platform/failure.h"
#include "tests/installer/installer_fixture.h"

namespace {

const FileStamp kNoStamp{kStampNone, false, 0, 0};

// The rule as it is defined, step by step: the word as a signed 16-bit
// number, reduced by 255 while above 255, low 8 bits of the rest.
uint8_t ByteOfWordByDefinition(uint16_t word) {
    int value = static_cast<int16_t>(word);
    while (value > 255) value -= 255;
    return static_cast<uint8_t>(value & 0xFF);
}

// Word form of a sequence of words, least significant byte first.
std::string Words(std::initializer_list<uint16_t> words) {
    std::string bytes;
    for (uint16_t w : words) {
        bytes += static_cast<char>(w & 0xFF);
        bytes += static_cast<char>(w >> 8);
    }
    return bytes;
}

// A decoded file of n bytes and its word form, with words from every range.
void MakeWordFile(size_t n, std::string& stored, std::string& decoded) {
    stored.clear();
    decoded.clear();
    for (size_t i = 0; i < n; ++i) {
        uint16_t w = static_cast<uint16_t>(i * 7919u + 13u);
        stored += static_cast<char>(w & 0xFF);
        stored += static_cast<char>(w >> 8);
        decoded += static_cast<char>(ByteOfWordByDefinition(w));
    }
}

TEST(WordTableTest, KnownWordsAndEveryWordAgainstTheDefinition) {
    struct Case {
        uint16_t word;
        uint8_t byte;
    };
    for (Case c : {Case{0, 0}, Case{255, 255}, Case{256, 1}, Case{510, 255}, Case{511, 1},
                   Case{32767, 127}, Case{32768, 0}, Case{65535, 255}}) {
        EXPECT_EQ(ByteOfWord(c.word), c.byte) << c.word;
    }
    for (uint32_t w = 0; w <= 0xFFFF; ++w) {
        ASSERT_EQ(ByteOfWord(static_cast<uint16_t>(w)),
                  ByteOfWordByDefinition(static_cast<uint16_t>(w)))
            << w;
    }
}

using WordFormTest = InstallerTest;

TEST_F(WordFormTest, DecodesWholeBlocksOddTailsAndEmptyFiles) {
    // Empty; odd (the last byte gives nothing); exactly one block; a block
    // and a bit; several blocks ending odd.
    for (size_t storedBytes : {0u, 1u, 7u, 4096u, 4098u, 3 * 4096u + 5u}) {
        std::string stored, decoded;
        MakeWordFile(storedBytes / 2, stored, decoded);
        if (storedBytes % 2) stored += '\x7F';
        WriteHostFile(start_ / "DATA.BI_", stored);

        DecodeWordForm(Text("DATA.BI_"), Text("DATA.BIC"), kNoStamp, false);

        EXPECT_EQ(ReadHostFile(start_ / "DATA.BIC"), decoded) << storedBytes;
        EXPECT_FALSE(fs::exists(start_ / "DATA.BI_")) << storedBytes;
        EXPECT_FALSE(fs::exists(start_ / "TEMPUNP.TMP")) << storedBytes;
    }
}

// A reinstall over an earlier install: the final name and the temporary
// name may both exist already; both are replaced.
TEST_F(WordFormTest, ReplacesAnEarlierFinalFileAndTemporaryFile) {
    WriteHostFile(start_ / "README.TXC", std::string(5000, 'o'));
    WriteHostFile(start_ / "TEMPUNP.TMP", std::string(9000, 't'));
    WriteHostFile(start_ / "README.TX_", Words({'n', 'e', 'w'}));
    DecodeWordForm(Text("README.TX_"), Text("README.TXC"), kNoStamp, false);
    EXPECT_EQ(ReadHostFile(start_ / "README.TXC"), "new");
    EXPECT_FALSE(fs::exists(start_ / "README.TX_"));
    EXPECT_FALSE(fs::exists(start_ / "TEMPUNP.TMP"));
}

using WordFormDeathTest = InstallerTest;

TEST_F(WordFormDeathTest, MissingStoredFileFailsBeforeAnyTemporaryFile) {
    EXPECT_EXIT(
        {
            CaptureStdout();
            DecodeWordForm(Text("GONE.TX_"), Text("GONE.TXC"), kNoStamp, false);
        },
        ::testing::ExitedWithCode(2), "");
    EXPECT_EQ(CapturedStdout(), FailureReport(2, kAtDecodeOpenStored));
    EXPECT_FALSE(fs::exists(start_ / "TEMPUNP.TMP"));
}

TEST_F(WordFormDeathTest, AFinalNameThatIsADirectoryLeavesBothFiles) {
    fs::create_directory(start_ / "KEEP.TXC");
    WriteHostFile(start_ / "KEEP.TX_", Words({'k'}));
    EXPECT_EXIT(DecodeWordForm(Text("KEEP.TX_"), Text("KEEP.TXC"), kNoStamp, false),
                ::testing::ExitedWithCode(kErrorAccessDenied), "");
    EXPECT_EQ(ReadHostFile(start_ / "TEMPUNP.TMP"), "k");
    EXPECT_TRUE(fs::exists(start_ / "KEEP.TX_"));
    EXPECT_TRUE(fs::is_directory(start_ / "KEEP.TXC"));
}

}  // namespace
