/*
 * Pins down the progress bar, the integer formatter and the log window by running them on a
 * headless console and reading characters and attributes back from the screen cells. The bar tests
 * share one layout: 25 bar cells in columns 43 to 67 of row 8, then a six-character percentage
 * field from column 68. A bar is started, advanced entry by entry and finished, and its position
 * is read back on the way. The log tests read five rows of 32 columns, from column 47 of row 14,
 * after lines are added or the log is closed. The calls take no screen object, so each screen test
 * begins from the fixture's set-up.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/log_window.h"
#include "installer/progress.h"
#include "platform/console.h"
#include "platform/host/host_console.h"
#include "tests/installer/installer_fixture.h"
#include "tests/textui/screen_cells.h"
#include "textui/screen_helpers.h"

namespace {

constexpr uint8_t kFilled = 176;

class DisplayTest : public ::testing::Test {
  protected:
    // The position must be set before StartProgress, and column 43 must agree with the range
    // FilledCells counts. Tests that clear the screen part-way set the position again before they
    // start a new bar.
    void SetUp() override {
        StartConsoleHeadless();
        SetColours(7, 0);
        ClearScreen();
        SetProgressPosition(43, 8);
    }
};

// Counts without regard to order, so a gap in the bar would not show here; the tests that care
// also look at the last filled cell or the reported column.
int FilledCells() {
    int n = 0;
    for (int c = 43; c <= 67; ++c) {
        if (CellChar(c, 8) == kFilled) ++n;
    }
    return n;
}

TEST_F(DisplayTest, StartProgressDrawsTheEmptyBarAndFrame) {
    StartProgress();
    EXPECT_EQ(RowText(43, 8, 25), std::string(25, ' '));
    // RowAttrs gives one char per cell, so an expected run of attributes is a string of that many
    // equal chars, with the attribute byte cast to char.
    EXPECT_EQ(RowAttrs(43, 8, 25), std::string(25, static_cast<char>(Attr(0, 4))));
    EXPECT_EQ(RowText(68, 8, 6), "[...%]");
    EXPECT_EQ(RowAttrs(68, 8, 6), std::string(6, static_cast<char>(Attr(4, 0))));
    uint8_t column = 0, row = 0;
    GetProgressPosition(column, row);
    EXPECT_EQ(column, 43);
    EXPECT_EQ(row, 8);
}

// With five entries each one is worth 25 / 5 = 5 cells and 100 / 5 = 20 per cent. After entry 2
// the bar fills columns 43 to 52, the position is column 53 and the field reads ".40".
TEST_F(DisplayTest, FiveEntriesGainFiveCellsEachAndShowTwentyPerCentSteps) {
    StartProgress();
    const char* fields[] = {".20", ".40", ".60", ".80", "100"};
    for (uint16_t i = 1; i <= 5; ++i) {
        AdvanceProgress(i, 5);
        EXPECT_EQ(FilledCells(), 5 * i);
        // Filled cells grow from the left, each drawn 0 on 4.
        EXPECT_EQ(CellChar(43 + 5 * i - 1, 8), kFilled);
        EXPECT_EQ(CellAttr(43 + 5 * i - 1, 8), Attr(0, 4));
        EXPECT_EQ(RowText(69, 8, 3), fields[i - 1]);
        // The three figures turn to colour 12 once there is a value to show; StartProgress leaves
        // the whole field in colour 4.
        EXPECT_EQ(RowAttrs(69, 8, 3), std::string(3, static_cast<char>(Attr(12, 0))));
        uint8_t column = 0, row = 0;
        GetProgressPosition(column, row);
        EXPECT_EQ(column, 43 + 5 * i);
        EXPECT_EQ(row, 8);
    }
    // The position is already column 68 here, one past the bar, so finishing has nothing to fill
    // and must not overwrite the bracket there.
    FinishProgress();
    EXPECT_EQ(FilledCells(), 25);
    EXPECT_EQ(CellChar(68, 8), '[') << "nothing drawn past the bar";
    EXPECT_EQ(RowText(69, 8, 3), "100");
}

// Any entry count keeps the bar moving and the figure true: after entry i of
// n the bar holds 25*i/n cells and the field shows 100*i/n, whole parts, up
// to the 65,535 entries a table holds.
TEST_F(DisplayTest, AnyEntryCountDrawsItsShareIncrementally) {
    for (uint16_t n : std::vector<uint16_t>{1, 3, 7, 24, 25, 26, 60, 300, 65535}) {
        ClearScreen();
        SetProgressPosition(43, 8);
        StartProgress();
        // The counter is wider than the entry count on purpose: a 16-bit i could never exceed
        // 65535, and the last round would not end.
        for (uint32_t i = 1; i <= n; ++i) {
            AdvanceProgress(static_cast<uint16_t>(i), n);
            // The product is formed in 32 bits, since 25 * 65535 does not fit in 16. For entry 3
            // of 7 this gives 75 / 7 = 10 cells and 300 / 7 = 42, shown as ".42"; entry 1 of 300
            // gives no cell and "..0".
            int cells = static_cast<int>(25 * i / n);
            ASSERT_EQ(FilledCells(), cells) << i << " of " << n;
            std::string percent = std::to_string(100 * i / n);
            // The share never exceeds 100, so percent has one to three digits and the unsigned
            // subtraction cannot wrap.
            ASSERT_EQ(RowText(69, 8, 3), std::string(3 - percent.size(), '.') + percent)
                << i << " of " << n;
            uint8_t column = 0, row = 0;
            GetProgressPosition(column, row);
            ASSERT_EQ(column, 43 + cells) << i << " of " << n;
        }
        EXPECT_EQ(CellChar(68, 8), '[') << n;
    }
}

TEST_F(DisplayTest, FinishProgressFillsWhatIsLeftFromTheProgressPosition) {
    // No entries at all: nothing was advanced, the whole bar fills at the end.
    StartProgress();
    FinishProgress();
    EXPECT_EQ(FilledCells(), 25);
    EXPECT_EQ(RowText(68, 8, 6), "[100%]");
    EXPECT_EQ(RowAttrs(69, 8, 3), std::string(3, static_cast<char>(Attr(12, 0))));

    // Part-way: the rest is drawn from where the bar stands, which itself
    // stays put.
    ClearScreen();
    SetProgressPosition(43, 8);
    StartProgress();
    AdvanceProgress(1, 3);  // 8 cells
    AdvanceProgress(1, 3);  // an entry reported twice draws nothing more
    EXPECT_EQ(FilledCells(), 8);
    FinishProgress();
    EXPECT_EQ(FilledCells(), 25);
    EXPECT_EQ(CellChar(68, 8), '[');
    uint8_t column = 0, row = 0;
    GetProgressPosition(column, row);
    // 43 + 8 cells: FinishProgress filled columns 51 to 67 without moving the position.
    EXPECT_EQ(column, 51);
}

TEST(IntToTextTest, DecimalWithSignAndNoBlanks) {
    struct Case {
        int32_t n;
        const char* text;
    };
    // The smallest value is written as a subtraction because 2147483648 does not fit an int32_t
    // literal. It is worth its own case, since its magnitude has no positive int32_t either.
    for (Case c : {Case{0, "0"}, Case{7, "7"}, Case{20, "20"}, Case{100, "100"}, Case{-5, "-5"},
                   Case{2147483647, "2147483647"}, Case{-2147483647 - 1, "-2147483648"}}) {
        EXPECT_EQ(Str(IntToText(c.n)), c.text);
    }
}

std::vector<std::string> LogRows() {
    std::vector<std::string> rows;
    for (int row = 14; row <= 18; ++row) rows.push_back(RowText(47, row, 32));
    return rows;
}

// Adds a full row of blanks and then cuts, so short texts are filled up and long ones shortened to
// exactly 32: "one" becomes three letters and 29 blanks.
std::string Padded(const std::string& s) {
    return (s + std::string(32, ' ')).substr(0, 32);
}

// Seven lines go into five rows. The first five fill rows 14 to 18 from the top; the sixth pushes
// "one" out, the seventh "two". All rows are compared after each line, so a late or double scroll
// shows at the step where it happens.
TEST_F(DisplayTest, LogWindowFillsDownwardsThenScrollsOneRowAtATime) {
    OpenLog();
    BlankLog();
    const std::vector<std::string> texts = {"one", "two", "three", "four", "five", "six", "seven"};
    std::vector<std::vector<std::string>> expected = {
        {"one", "", "", "", ""},
        {"one", "two", "", "", ""},
        {"one", "two", "three", "", ""},
        {"one", "two", "three", "four", ""},
        {"one", "two", "three", "four", "five"},
        {"two", "three", "four", "five", "six"},
        {"three", "four", "five", "six", "seven"},
    };
    for (size_t i = 0; i < texts.size(); ++i) {
        AddLogLine(Text(texts[i]));
        std::vector<std::string> rows = LogRows();
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(rows[k], Padded(expected[i][k])) << "after " << texts[i] << ", row " << k;
            EXPECT_EQ(RowAttrs(47, 14 + k, 32), std::string(32, '\x0F'));
        }
    }
}

TEST_F(DisplayTest, CloseLogAfterFiveEntriesLeavesAGapAboveTheMessage) {
    // The panel's lines stand in the window's rows until BlankLog.
    SetColours(7, 0);
    MoveCursor(47, 14);
    WriteText("releaser: SOMEONE");
    OpenLog();
    BlankLog();
    EXPECT_EQ(LogRows(), std::vector<std::string>(5, std::string(32, ' ')));
    for (const char* name : {"A.XM", "B.EXE", "C.ANS", "D.DIZ", "E.PCB"}) AddLogLine(Text(name));
    // The full window moves up two rows: A.XM and B.EXE are lost, row 17 stays blank and the
    // message takes row 18.
    CloseLog(Text("done!  press any key to exit! "));
    std::vector<std::string> expected = {Padded("C.ANS"), Padded("D.DIZ"), Padded("E.PCB"),
                                         Padded(""), "done!  press any key to exit!   "};
    EXPECT_EQ(LogRows(), expected);
}

TEST_F(DisplayTest, CloseLogMovesLinesUpEvenWhenFewWereAdded) {
    OpenLog();
    BlankLog();
    AddLogLine(Text("first"));
    AddLogLine(Text("second"));
    CloseLog(Text("bye"));
    // Two lines move up by just one row, so "first" is lost although the window had room, and the
    // message still goes to the bottom row.
    std::vector<std::string> expected = {Padded("second"), Padded(""), Padded(""), Padded(""),
                                         Padded("bye")};
    EXPECT_EQ(LogRows(), expected);
}

TEST_F(DisplayTest, LogRowsShowTheFirstThirtyTwoCharactersOnly) {
    // The window ends at column 78, so column 79 is the first cell that an overlong line would
    // spoil.
    MoveCursor(79, 14);
    SetColours(7, 0);
    WriteText("##");  // beside the window: must survive
    OpenLog();
    std::string longText(100, 'x');
    // The letters run in sequence so that a wrong starting point or a shifted cut would show,
    // which a row of equal characters would hide.
    for (int i = 0; i < 100; ++i) longText[i] = static_cast<char>('A' + i % 26);
    AddLogLine(Text(longText));
    EXPECT_EQ(RowText(47, 14, 32), longText.substr(0, 32));
    EXPECT_EQ(RowText(79, 14, 2), "##");
}

}  // namespace
