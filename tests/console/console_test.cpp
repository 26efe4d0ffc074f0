// The console's semantics, headless: the text buffer, cursor, attribute,
// keyboard buffer and Ctrl-Break, as the layers above rely on them.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host/host_console.h"
#include "platform/ports.h"

namespace {

// Columns and rows count from 1, as in MoveCursor. A cell is two bytes, the glyph at the even
// offset and its attribute after it: column 80 of row 25 is at (24*80 + 79)*2 = 3998. Nothing is
// checked here, so a position off the screen reads some other offset.
uint8_t Glyph(int column, int row) {
    return ReadTextBuffer(static_cast<uint16_t>(((row - 1) * 80 + column - 1) * 2));
}
uint8_t Attribute(int column, int row) {
    return ReadTextBuffer(static_cast<uint16_t>(((row - 1) * 80 + column - 1) * 2 + 1));
}
// Cells of successive rows follow each other, so a count that runs past column 80 goes on into the
// next row.
std::string RowText(int row, int from, int count) {
    std::string text;
    for (int c = from; c < from + count; ++c) text += static_cast<char>(Glyph(c, row));
    return text;
}

class ConsoleTest : public testing::Test {
  protected:
    // Each test starts from a fresh console, with the cursor at 1,1 and attribute 0x07; several
    // tests write at once and rely on that.
    void SetUp() override { StartConsoleHeadless(); }
};

TEST_F(ConsoleTest, StartsInMode3WithTheAttributeUnderTheCursor) {
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CursorRow(), 1);
    EXPECT_EQ(CurrentAttribute(), 0x07);
    EXPECT_EQ(Glyph(80, 25), ' ');
    EXPECT_EQ(Attribute(80, 25), 0x07);
    EXPECT_EQ(CursorStartLine(), 6);
    EXPECT_EQ(CursorEndLine(), 7);
}

// From column 78, a, b and c fill the row and d lands in column 1 of row 4, leaving the cursor at
// column 2. The attribute 0x1E is background 1 in the high half and foreground 14 in the low.
TEST_F(ConsoleTest, WritesAtTheCursorInTheCurrentAttributeAndWrapsAfterColumn80) {
    MoveCursor(78, 3);
    SetForeground(14);
    SetBackground(1);
    WriteText("abcd");
    EXPECT_EQ(RowText(3, 78, 3), "abc");
    EXPECT_EQ(Glyph(1, 4), 'd');
    EXPECT_EQ(Attribute(79, 3), 0x1E);
    EXPECT_EQ(Attribute(1, 4), 0x1E);
    EXPECT_EQ(CursorColumn(), 2);
    EXPECT_EQ(CursorRow(), 4);
}

TEST_F(ConsoleTest, WritingIntoColumn80OfRow25ScrollsUpWithABlankRowInTheCurrentAttribute) {
    MoveCursor(1, 1);
    WriteText("top");
    MoveCursor(1, 25);
    WriteText("bottom");
    // Set only after both texts are written, so that 0x47 can come only from the x and the blank
    // row that scrolls in.
    SetBackground(4);
    MoveCursor(80, 25);
    WriteChar('x');
    // The scroll comes with the write into the last cell itself, not with the character after it.
    EXPECT_EQ(RowText(24, 1, 6), "bottom");
    EXPECT_EQ(Glyph(80, 24), 'x');
    EXPECT_EQ(Attribute(80, 24), 0x47);
    EXPECT_EQ(RowText(1, 1, 3), "   ");  // "top" has scrolled off
    for (int c = 1; c <= 80; ++c) {
        ASSERT_EQ(Glyph(c, 25), ' ') << c;
        ASSERT_EQ(Attribute(c, 25), 0x47) << c;
    }
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CursorRow(), 25);
}

TEST_F(ConsoleTest, LineEndIsCarriageReturnThenLineFeedAndScrollsOnRow25) {
    MoveCursor(10, 24);
    WriteLineEnd();
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CursorRow(), 25);
    MoveCursor(1, 25);
    WriteText("last");
    WriteLineEnd();
    EXPECT_EQ(RowText(24, 1, 4), "last");
    EXPECT_EQ(CursorRow(), 25);
    // A lone line feed keeps the column; a lone carriage return the row.
    MoveCursor(7, 5);
    WriteChar('\n');
    EXPECT_EQ(CursorColumn(), 7);
    EXPECT_EQ(CursorRow(), 6);
    WriteChar('\r');
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CursorRow(), 6);
    EXPECT_EQ(Glyph(7, 5), ' ');  // neither leaves a glyph
}

TEST_F(ConsoleTest, OtherControlCodesAreGlyphs) {
    MoveCursor(1, 2);
    // Bell, backspace, tab and Esc each take one cell, so the cursor ends in column 5. The final 0
    // only ends the string.
    const char codes[] = {0x07, 0x08, 0x09, 0x1B, 0};
    WriteText(codes);
    EXPECT_EQ(Glyph(1, 2), 0x07);
    EXPECT_EQ(Glyph(2, 2), 0x08);
    EXPECT_EQ(Glyph(3, 2), 0x09);
    EXPECT_EQ(Glyph(4, 2), 0x1B);
    EXPECT_EQ(CursorColumn(), 5);
}

TEST_F(ConsoleTest, AnOffScreenMoveLeavesTheCursorWhereItIs) {
    MoveCursor(40, 12);
    // A refused move changes neither coordinate, even when one of them is valid. Clamping would
    // show here: 81,12 would end in column 80.
    const uint8_t off[][2] = {{0, 12}, {81, 12}, {40, 0}, {40, 26}, {0, 0}, {255, 255}};
    for (const auto& position : off) {
        MoveCursor(position[0], position[1]);
        EXPECT_EQ(CursorColumn(), 40) << int(position[0]) << "," << int(position[1]);
        EXPECT_EQ(CursorRow(), 12) << int(position[0]) << "," << int(position[1]);
    }
    MoveCursor(80, 25);
    EXPECT_EQ(CursorColumn(), 80);
    EXPECT_EQ(CursorRow(), 25);
}

TEST_F(ConsoleTest, ColoursChangeOnlyTheirBitsAndSixteenOrMoreBlinks) {
    struct Case {
        uint8_t foreground, background, attribute;
    } cases[] = {
        {28, 0, 0x8C},    // blinking light red
        {12, 0, 0x0C},    // the blink goes with a plain colour
        {15, 7, 0x7F},    //
        {31, 9, 0x9F},    // background keeps its low three bits
        {16, 2, 0xA0},    //
        {0x4A, 0, 0x8A},  // only the low four bits of a colour count
    };
    // The cases share one attribute and build on each other: the second passes only if the blink
    // left by the first is cleared. For 31 on 9 the result is 0x80 for the blink, 9 & 7 = 1 as
    // background and 15 as foreground, together 0x9F.
    for (const Case& c : cases) {
        SetForeground(c.foreground);
        SetBackground(c.background);
        EXPECT_EQ(CurrentAttribute(), c.attribute) << int(c.foreground) << "/" << int(c.background);
    }
    SetForeground(28);
    SetBackground(3);
    // Giving the same blinking colour twice must set the blink again, not toggle it: 0x80 + 0x30 +
    // 0x0C = 0xBC.
    SetForeground(28);
    EXPECT_EQ(CurrentAttribute(), 0xBC);
    SetBackground(0);
    EXPECT_EQ(CurrentAttribute(), 0x8C);  // background leaves the blink alone
}

TEST_F(ConsoleTest, ClearScreenBlanksInTheCurrentAttributeAndHomesTheCursor) {
    WriteText("something");
    SetForeground(15);
    SetBackground(1);
    MoveCursor(30, 20);
    ClearScreen();
    for (uint16_t i = 0; i < kTextBufferBytes; i += 2) {
        ASSERT_EQ(ReadTextBuffer(i), ' ');
        ASSERT_EQ(ReadTextBuffer(i + 1), 0x1F);
    }
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CursorRow(), 1);
}

TEST_F(ConsoleTest, CopyToTextBufferMovesNeitherCursorNorAttribute) {
    static uint8_t image[kTextBufferBytes];
    // Times seven, the low byte repeats only after 256 bytes, so a copy shifted by a cell or a row
    // of 160 bytes does not match.
    for (uint16_t i = 0; i < kTextBufferBytes; ++i) image[i] = static_cast<uint8_t>(i * 7);
    MoveCursor(45, 18);
    SetForeground(5);
    CopyToTextBuffer(image);
    for (uint16_t i = 0; i < kTextBufferBytes; ++i) ASSERT_EQ(ReadTextBuffer(i), image[i]) << i;
    // The first offset past the buffer reads as 0.
    EXPECT_EQ(ReadTextBuffer(kTextBufferBytes), 0);
    EXPECT_EQ(CursorColumn(), 45);
    EXPECT_EQ(CursorRow(), 18);
    EXPECT_EQ(CurrentAttribute(), 0x05);
}

TEST_F(ConsoleTest, CursorLinesAreKeptAsGiven) {
    // A start line beyond the glyph and an end before the start are stored as they are, neither
    // clamped nor swapped.
    SetCursorLines(32, 0);
    EXPECT_EQ(CursorStartLine(), 32);
    EXPECT_EQ(CursorEndLine(), 0);
    SetCursorLines(0, 7);
    EXPECT_EQ(CursorStartLine(), 0);
    EXPECT_EQ(CursorEndLine(), 7);
}

TEST_F(ConsoleTest, AnExtendedKeyGivesZeroThenLeavesItsScanCodePending) {
    // Esc [ D is the left arrow, scan code 75. The a after it must stay a key of its own.
    PushInput("\x1b[Da", 4);
    ASSERT_TRUE(KeyAvailable());
    EXPECT_EQ(GetKey(), 0);
    EXPECT_TRUE(KeyAvailable());  // at once: the scan code is pending
    EXPECT_EQ(GetKey(), 75);
    EXPECT_EQ(GetKey(), 'a');
    EXPECT_FALSE(KeyAvailable());
}

TEST_F(ConsoleTest, KeysComeInOrderAndALoneEscAtTheEndIsEsc) {
    const char typed[] = "C:\\\x7f\r\x1b";
    // The string's closing NUL is left out, or it would arrive as one more key. Delete, 0x7F, is
    // expected back as backspace, 0x08. The Esc has nothing after it, so it cannot begin a
    // sequence.
    PushInput(typed, sizeof typed - 1);
    std::string codes;
    while (KeyAvailable()) codes += static_cast<char>(GetKey());
    EXPECT_EQ(codes, std::string("C:\\\x08\x0d\x1b"));
}

TEST_F(ConsoleTest, ManyKeysPushedAtOnceAllArrive) {
    std::string typed(200, 'k');
    PushInput(typed.data(), typed.size());
    int count = 0;
    while (KeyAvailable()) {
        ASSERT_EQ(GetKey(), 'k');
        ++count;
    }
    EXPECT_EQ(count, 200);
}

TEST_F(ConsoleTest, RestartingForgetsEverything) {
    // Left unread on purpose, so that the restart has waiting input to drop.
    PushInput("\x1b[A", 3);
    WriteText("x");
    SetForeground(3);
    SetCursorLines(0, 7);
    StartConsoleHeadless();
    EXPECT_FALSE(KeyAvailable());
    EXPECT_EQ(Glyph(1, 1), ' ');
    EXPECT_EQ(CurrentAttribute(), 0x07);
    EXPECT_EQ(CursorStartLine(), 6);
}

// Without a terminal each read of the port flips the bit, so a loop that waits for either state of
// the retrace still ends.
TEST_F(ConsoleTest, RetraceBitAlternatesWithoutATerminal) {
    uint8_t first = PortIn(kInputStatusPort) & kRetraceBit;
    for (int i = 0; i < 10; ++i) {
        uint8_t next = PortIn(kInputStatusPort) & kRetraceBit;
        ASSERT_NE(next, first);
        first = next;
    }
}

using ConsoleDeathTest = ConsoleTest;

TEST_F(ConsoleDeathTest, CtrlBreakEndsTheProgramAtTheNextKeyReadOrWrite) {
    // In this style the child runs the test binary anew instead of continuing from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto atKeyRead = [] {
        StartConsoleHeadless();
        // The Ctrl-Break takes effect although an ordinary key is still waiting in front of it.
        PushInput("a\x03", 2);
        KeyAvailable();
    };
    EXPECT_EXIT(atKeyRead(), testing::ExitedWithCode(255), "");
    auto atGetKey = [] {
        StartConsoleHeadless();
        PushInput("\x03", 1);
        GetKey();
    };
    EXPECT_EXIT(atGetKey(), testing::ExitedWithCode(255), "");
    auto atWrite = [] {
        StartConsoleHeadless();
        PushInput("\x03", 1);
        WriteChar('x');
    };
    EXPECT_EXIT(atWrite(), testing::ExitedWithCode(255), "");
}

TEST_F(ConsoleDeathTest, CtrlBreakIsNotActedOnUntilAKeyReadOrWrite) {
    PushInput("\x03", 1);
    MoveCursor(5, 5);
    SetForeground(4);
    // Polling the retrace with a Ctrl-Break pending must not end the program; the check after it
    // is reached only if it did not.
    PortIn(kInputStatusPort);
    EXPECT_EQ(CursorColumn(), 5);
    // The break was pushed before the child is made, so the child has it pending too. A line end
    // counts as a write.
    EXPECT_EXIT(WriteLineEnd(), testing::ExitedWithCode(255), "");
}

TEST_F(ConsoleDeathTest, WaitingForInputThatNeverComesFailsInsteadOfHanging) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(GetKey(), testing::ExitedWithCode(100), "no input left");
    // The loop has no way out of its own: the console has to notice the endless polling and fail
    // with code 100 and its message.
    auto poll = [] {
        while (!KeyAvailable()) {
        }
    };
    EXPECT_EXIT(poll(), testing::ExitedWithCode(100), "never pushed");
}

}  // namespace
