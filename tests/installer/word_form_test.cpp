#include "installer/word_form.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "installer/places.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "tests/installer/installer_fixture.h"

namespace {

const FileStamp kNoStamp{kStampNone, false, 0, 0, 0};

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

// The stored form as the extraction leaves it: a file the file services
// made and closed, in the current directory.
void WriteStored(const std::string& name, const std::string& bytes) {
    FileHandle file;
    BindFile(file, name.c_str());
    CreateEmpty(file, 1, 0);
    for (size_t at = 0; at < bytes.size(); at += 4096) {
        const size_t n = std::min<size_t>(4096, bytes.size() - at);
        WriteBlock(file, bytes.data() + at, static_cast<uint16_t>(n), 0);
    }
    CloseFile(file, 0);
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
        WriteStored("DATA.BI_", stored);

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
    WriteStored("README.TX_", Words({'n', 'e', 'w'}));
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
    WriteStored("KEEP.TX_", Words({'k'}));
    EXPECT_EXIT(DecodeWordForm(Text("KEEP.TX_"), Text("KEEP.TXC"), kNoStamp, false),
                ::testing::ExitedWithCode(kErrorAccessDenied), "");
    EXPECT_EQ(ReadHostFile(start_ / "TEMPUNP.TMP"), "k");
    EXPECT_TRUE(fs::exists(start_ / "KEEP.TX_"));
    EXPECT_TRUE(fs::is_directory(start_ / "KEEP.TXC"));
}

// Between the stored form's close and its decoding, whoever may write the
// directory can put something else at its name. Only the very file written
// is read: a link (here to a file only its owner may read), a pipe (whose
// reader would wait for ever), or another file with the same bytes is
// refused before a byte of it is read, and nothing is decoded.
TEST_F(WordFormDeathTest, AStoredFormSwappedAfterItsCloseIsNotRead) {
    WriteHostFile(root_ / "secret", Words({'s', 'h', 'a', 'd', 'o', 'w'}));
    ASSERT_EQ(chmod((root_ / "secret").c_str(), 0600), 0);
    struct Swap {
        const char* what;
        std::function<void(const fs::path&)> make;
    } swaps[] = {
        {"a link to a private file",
         [&](const fs::path& at) { fs::create_symlink(root_ / "secret", at); }},
        {"a named pipe", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); }},
        {"another file of the same bytes",
         [](const fs::path& at) {
             WriteHostFile(at, Words({'s', 'w', 'a', 'p'}));
         }},
        {"the same file, grown",
         [](const fs::path& at) {
             const int fd = open(at.c_str(), O_WRONLY | O_APPEND);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(write(fd, "xx", 2), 2);
             close(fd);
         }},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.what);
        WriteStored("NOTES.TX_", Words({'s', 'w', 'a', 'p'}));
        if (std::string(swap.what) != "the same file, grown") fs::remove(start_ / "NOTES.TX_");
        swap.make(start_ / "NOTES.TX_");
        EXPECT_EXIT(
            {
                CaptureStdout();
                // A read that waits at the pipe ends as a death by the alarm.
                alarm(10);
                DecodeWordForm(Text("NOTES.TX_"), Text("NOTES.TXC"), kNoStamp, false);
            },
            ::testing::ExitedWithCode(kErrorAccessDenied), "");
        EXPECT_EQ(CapturedStdout(), FailureReport(kErrorAccessDenied, kAtDecodeOpenStored));
        EXPECT_FALSE(fs::exists(start_ / "TEMPUNP.TMP"));
        EXPECT_FALSE(fs::exists(start_ / "NOTES.TXC"));
        fs::remove(start_ / "NOTES.TX_");
    }
}

}  // namespace
