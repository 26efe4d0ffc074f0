#include "installer/extraction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/places.h"
#include "installer/progress.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "tests/installer/installer_fixture.h"
#include "tests/installer/test_package.h"
#include "tests/textui/screen_cells.h"
#include "textui/screen_helpers.h"

namespace {

TEST(EntryLineTest, NamesEachEntryByWhereItLandsBelowTheDestination) {
    struct Case {
        const char* destination;
        const char* currentDir;
        const char* name;
        uint8_t kind;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"C:\\GAMES", "C:\\GAMES", "A.TXT", 1, "A.TXT"},
        {"C:\\GAMES", "C:\\GAMES\\SUB", "A.TXT", 1, "SUB\\A.TXT"},
        {"C:\\GAMES", "C:\\GAMES\\SUB\\DEEP", "A.TXT", 1, "SUB\\DEEP\\A.TXT"},
        // Both texts come in the case the disk has (the host's); the line
        // shows the directories and the name in it, not upper-cased.
        {"C:\\Games", "C:\\Games\\sub\\Deep", "a.txt", 1, "sub\\Deep\\a.txt"},
        // A directory entry is its name and a backslash, wherever it is.
        {"C:\\GAMES", "C:\\ELSEWHERE", "SUB", 0, "SUB\\"},
        // A destination that does not occur at all: the whole directory.
        {"C:\\GAMES", "C:\\OTHER", "A.TXT", 1, "C:\\OTHER\\A.TXT"},
        // Characters go from both fronts for as long as the destination's
        // rest occurs anywhere in the directory's rest.
        {"AB", "XAB", "A.TXT", 1, "B\\A.TXT"},
        // A link shows as a file does; kinds the installer does not know
        // show nothing.
        {"C:\\GAMES", "C:\\GAMES\\SUB", "A.TXT", 2, "SUB\\A.TXT"},
        {"C:\\GAMES", "C:\\GAMES", "A.TXT", 3, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Str(EntryLine(Text(c.destination), Text(c.currentDir), Text(c.name), c.kind)),
                  c.line)
            << c.destination << " | " << c.currentDir << " | " << c.name;
    }
}

TEST(UpperTextTest, RaisesOnlyAsciiLetters) {
    EXPECT_EQ(Str(UpperText(Text("az AZ 09 _\\\x81\xe1{`"))), "AZ AZ 09 _\\\x81\xe1{`");
}

class ExtractionTest : public InstallerTest {
  protected:
    // Writes the archive copy for the entries: each file entry's data, in
    // table order, made of bytes that differ from entry to entry.
    void PrepareArchive(const std::vector<TestEntry>& entries, size_t cutShort = 0) {
        TestPackage package;
        package.entries = entries;
        InstallPackage(package);
        archive_.clear();
        for (size_t e = 0; e < entries.size(); ++e) {
            if (entries[e].kind == 0) continue;
            std::string data;
            for (int32_t i = 0; i < entries[e].size; ++i) {
                data += static_cast<char>((i * 31 + static_cast<int>(e) * 17) & 0xFF);
            }
            contents_.push_back(data);
            archive_ += data;
        }
        WriteArchiveCopy(archive_.substr(0, archive_.size() - cutShort));
        destination_ = DosName(root_ / "dest");
        // The main sequence sets the progress position before the run.
        SetProgressPosition(43, 8);
    }

    void SetUp() override {
        InstallerTest::SetUp();
        fs::create_directory(root_ / "dest");
    }

    std::string archive_;
    std::vector<std::string> contents_;  // the file entries' data, in order
    std::string destination_;
};

std::vector<std::string> LogRows() {
    std::vector<std::string> rows;
    for (int row = 14; row <= 18; ++row) {
        std::string text = RowText(47, row, 32);
        rows.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
    }
    return rows;
}

std::string WordsFor(const std::string& bytes) {
    std::string words;
    for (char c : bytes) {
        words += c;
        words += '\0';
    }
    return words;
}

TEST_F(ExtractionTest, FiveFilesLandInTheDestinationWithBarLogAndLamps) {
    PrepareArchive({{"QEM-XM01.XM", 1, 9000},
                    {"QEM-INFO.EXE", 1, 300},
                    {"FILE_ID.ANS", 1, 58},
                    {"FILE_ID.DIZ", 1, 55},
                    {"FILE_ID.PCB", 1, 66}});
    MoveCursor(47, 14);
    WriteText("releaser: SOMEONE");  // the panel's lines, wiped at the start
    PushKeys("x");

    HoldDestination(Text(destination_));
    ExtractAll(Text(destination_));

    const char* names[] = {"QEM-XM01.XM", "QEM-INFO.EXE", "FILE_ID.ANS", "FILE_ID.DIZ",
                           "FILE_ID.PCB"};
    for (int e = 0; e < 5; ++e) {
        EXPECT_EQ(ReadHostFile(root_ / "dest" / names[e]), contents_[e]) << names[e];
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "dest"), fs::directory_iterator()), 5);
    EXPECT_FALSE(fs::exists(start_ / "TEMPINST.QEM")) << "archive copy erased";
    EXPECT_EQ(fs::current_path(), start_) << "start directory current again";
    EXPECT_FALSE(KeyAvailable()) << "the final key was read";

    std::vector<std::string> expected = {"FILE_ID.ANS", "FILE_ID.DIZ", "FILE_ID.PCB", "",
                                         "done!  press any key to exit!"};
    EXPECT_EQ(LogRows(), expected);
    EXPECT_EQ(RowText(43, 8, 25), std::string(25, '\xB0'));
    EXPECT_EQ(RowText(68, 8, 6), "[100%]");
    struct Lamp {
        int column, row;
        uint8_t attr;
    };
    for (Lamp lamp :
         {Lamp{40, 11, 0x0C}, Lamp{60, 11, 0x0C}, Lamp{40, 12, 0x0C}, Lamp{60, 12, 0x8C}}) {
        EXPECT_EQ(CellChar(lamp.column, lamp.row), 254);
        EXPECT_EQ(CellAttr(lamp.column, lamp.row), lamp.attr)
            << "lamp " << lamp.column << "," << lamp.row;
    }
}

TEST_F(ExtractionTest, DirectoriesWordFormEmptyFilesAndChunkEdges) {
    fs::create_directory(root_ / "dest" / "OLD");
    WriteHostFile(root_ / "dest" / "OLD" / "KEEP", "kept");
    std::string decoded = "Hello";
    PrepareArchive({{"ONE.BIN", 1, 4096},
                    {"SUB", 0, 0},
                    {"TWO.BIN", 1, 4097},
                    {"EMPTY.DAT", 1, 0},
                    {"OLD", 0, 0},  // exists: entered, not made anew
                    {"WORDS.TX_", 1, 11},
                    {"SUB", 0, 0},
                    {"ODD.BIN", 7, 3 * 4096 + 1}});
    // The word-form entry's data: five words and an odd byte.
    size_t wordsAt = 4096 + 4097;
    archive_.replace(wordsAt, 11, WordsFor(decoded) + "\x05");
    WriteArchiveCopy(archive_);
    PushKeys(" ");

    HoldDestination(Text(destination_));
    ExtractAll(Text(destination_));

    fs::path dest = root_ / "dest";
    EXPECT_EQ(ReadHostFile(dest / "ONE.BIN"), contents_[0]);
    EXPECT_EQ(ReadHostFile(dest / "SUB" / "TWO.BIN"), contents_[1]);
    EXPECT_TRUE(fs::exists(dest / "SUB" / "EMPTY.DAT"));
    EXPECT_EQ(fs::file_size(dest / "SUB" / "EMPTY.DAT"), 0u);
    EXPECT_EQ(ReadHostFile(dest / "OLD" / "KEEP"), "kept");
    EXPECT_EQ(ReadHostFile(dest / "OLD" / "WORDS.TXC"), decoded);
    EXPECT_FALSE(fs::exists(dest / "OLD" / "WORDS.TX_"));
    EXPECT_FALSE(fs::exists(dest / "OLD" / "TEMPUNP.TMP"));
    EXPECT_EQ(ReadHostFile(dest / "SUB" / "ODD.BIN"), contents_[4]) << "any other kind is a file";
    EXPECT_FALSE(fs::exists(start_ / "TEMPINST.QEM"));
    EXPECT_EQ(fs::current_path(), start_);

    // The last three entries' lines: the word-form file under its stored
    // name, the directory, and nothing for the entry of another kind.
    std::vector<std::string> expected = {"OLD\\WORDS.TX_", "SUB\\", "", "",
                                         "done!  press any key to exit!"};
    EXPECT_EQ(LogRows(), expected);
}

// A reinstall: every file name and the word-form's final name exist already
// and are replaced.
TEST_F(ExtractionTest, ARepeatedRunReplacesWhatAnEarlierRunLeft) {
    WriteHostFile(root_ / "dest" / "A.BIN", std::string(9999, 'a'));
    WriteHostFile(root_ / "dest" / "B.TXC", "old");
    PrepareArchive({{"A.BIN", 1, 12}, {"B.TX_", 1, 4}});
    archive_.replace(12, 4, WordsFor("ok"));
    WriteArchiveCopy(archive_);
    PushKeys(" ");
    HoldDestination(Text(destination_));
    ExtractAll(Text(destination_));
    EXPECT_EQ(ReadHostFile(root_ / "dest" / "A.BIN"), contents_[0]);
    EXPECT_EQ(ReadHostFile(root_ / "dest" / "B.TXC"), "ok");
}

using ExtractionDeathTest = ExtractionTest;

TEST_F(ExtractionDeathTest, AnArchiveCopyThatEndsEarlyFailsAndLeavesTheWholeFilesWritten) {
    PrepareArchive({{"A.BIN", 1, 10}, {"B.BIN", 1, 9000}, {"C.BIN", 1, 5}}, 5 + 9000 - 5000);
    EXPECT_EXIT(
        {
            CaptureStdout();
            HoldDestination(Text(destination_));
            ExtractAll(Text(destination_));
        },
        ::testing::ExitedWithCode(kErrorReadPastEnd), "");
    EXPECT_EQ(CapturedStdout(), FailureReport(kErrorReadPastEnd, kAtExtractRead));
    EXPECT_EQ(ReadHostFile(root_ / "dest" / "A.BIN"), contents_[0]);
    // One whole 4096-byte chunk made it, the next one could not be read: the
    // file cut short is not left under the release's name.
    EXPECT_FALSE(fs::exists(root_ / "dest" / "B.BIN"));
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "dest"), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(root_ / "dest" / "C.BIN"));
    // The archive copy goes too, from wherever the failure left the program.
    EXPECT_FALSE(fs::exists(start_ / "TEMPINST.QEM"));
}

TEST_F(ExtractionDeathTest, EntriesThatCollideWithWhatIsThereFailWithThePlatformsNumber) {
    struct Case {
        const char* what;
        std::vector<TestEntry> entries;
        uint16_t number;
        Place at;
    };
    const std::vector<Case> cases = {
        {"a file entry named like a directory",
         {{"TAKEN", 1, 3}},
         kErrorAccessDenied,
         kAtExtractCreateFile},
        {"a directory entry named like a file",
         {{"PLAIN", 0, 0}},
         kErrorPathNotFound,
         kAtExtractEnterDir},
    };
    for (const Case& c : cases) {
        PrepareArchive(c.entries);
        fs::create_directory(root_ / "dest" / "TAKEN");
        WriteHostFile(root_ / "dest" / "PLAIN", "p");
        EXPECT_EXIT(
            {
                CaptureStdout();
                HoldDestination(Text(destination_));
                ExtractAll(Text(destination_));
            },
            ::testing::ExitedWithCode(c.number), "")
            << c.what;
        EXPECT_EQ(CapturedStdout(), FailureReport(c.number, c.at)) << c.what;
    }
}

TEST_F(ExtractionDeathTest, AMissingArchiveCopyFailsAtTheOpen) {
    PrepareArchive({{"A.BIN", 1, 3}});
    fs::remove(start_ / "TEMPINST.QEM");
    EXPECT_EXIT(
        {
            CaptureStdout();
            HoldDestination(Text(destination_));
            ExtractAll(Text(destination_));
        },
        ::testing::ExitedWithCode(kErrorFileNotFound), "");
    EXPECT_EQ(CapturedStdout(), FailureReport(kErrorFileNotFound, kAtExtractOpenArchive));
}

}  // namespace
