/*
 * Drives EditLine on a headless console with scripted keystrokes, then checks the edited text, the
 * returned key code, the cells on screen, and the cursor's place and shape. The keys are queued
 * before each call and end in one from the terminator set, so the call returns with nothing
 * unread. EditLine works on the caller's string in place, which lets a test feed one call's result
 * into the next. Cells are read back from the text buffer, with columns and rows counted from 1.
 */
#include "textui/line_editor.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/host/host_console.h"
#include "tests/textui/screen_cells.h"
#include "textui/screen_helpers.h"

namespace {

// Terminal input for the editing keys.
const std::string kLeft = "\x1b[D", kRight = "\x1b[C", kHome = "\x1b[H", kEnd = "\x1b[F",
                  kIns = "\x1b[2~", kDel = "\x1b[3~", kBackspace = "\x7f", kEnter = "\r",
                  kEsc = "\x1b", kF1 = "\x1bOP";

// The field starts at column 10 so that a marker fits to its left.
constexpr int kColumn = 10, kRow = 8;
// Neither value occurs in the test texts, so a stray write or an unfilled cell shows up in the
// comparison.
constexpr uint8_t kFill = 176, kMarker = '#';
// The background sits in the high four bits: 0x4F for text and 0x47 for fill. Both must agree with
// the 7, 15, 4 that Edit passes.
const uint8_t kTextAttr = Attr(15, 4), kFillAttr = Attr(7, 4);

// Codes must fit a byte. An extended key goes in under the code EditLine returns for it, such as
// 71 for Home.
KeySet Keys(std::initializer_list<int> codes) {
    KeySet set = {};
    for (int c : codes) AddKey(set, static_cast<uint8_t>(c));
    return set;
}

// The last two members have defaults, so a row names them only when it needs other terminators or
// a masked echo.
struct EditCase {
    const char* what;
    std::string initial;
    int width;
    std::string keys;
    std::string text;  // after the call
    int result;
    // With a full field this equals the width, which puts the cursor on the right marker's column.
    int cursor;      // cursor column less the field's column
    bool overwrite;  // the mode the call ended in, seen in the cursor shape
    std::vector<int> terminators = {13, 27};
    uint8_t echo = kEchoPlain;
};

class LineEditorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        StartConsoleHeadless();
        SetForeground(7);
        SetBackground(0);
        ClearScreen();
    }

    // `text` is both the starting value and the result. The width has to fit a byte.
    uint8_t Edit(ShortString& text, int width, const std::string& keys, const KeySet& terms,
                 uint8_t echo = kEchoPlain) {
        PushInput(keys.data(), keys.size());
        return EditLine(kColumn, kRow, static_cast<uint8_t>(width), 7, 15, 4, kFill, terms, echo,
                        text);
    }
};

// Goes by the stored length, not by a terminating zero.
std::string Str(const ShortString& t) {
    return std::string(reinterpret_cast<const char*>(t.text), t.length);
}

// The field as the user sees it while the editor waits: the text (or mask
// glyphs), then fill characters, in their colours; nothing written beside it.
void ExpectField(const std::string& text, int width, uint8_t echo, const char* what) {
    // The caller must have drawn both markers beforehand. With width 5 they stand in columns 9 and
    // 15.
    EXPECT_EQ(CellChar(kColumn - 1, kRow), kMarker) << what;
    EXPECT_EQ(CellChar(kColumn + width, kRow), kMarker) << what;
    for (int k = 0; k < width; ++k) {
        bool inText = k < static_cast<int>(text.size());
        // Any echo but kEchoPlain expects glyph 254 for each character, while the cells behind the
        // text keep the fill character in either mode.
        uint8_t glyph = !inText ? kFill : echo == kEchoPlain ? static_cast<uint8_t>(text[k]) : 254;
        EXPECT_EQ(CellChar(kColumn + k, kRow), glyph) << what << ", cell " << k + 1;
        EXPECT_EQ(CellAttr(kColumn + k, kRow), inText ? kTextAttr : kFillAttr)
            << what << ", cell " << k + 1;
    }
}

TEST_F(LineEditorTest, KeyTable) {
    // The insert case as an example: two Lefts in "ace" put the position on 'c', 'b' and 'x' make
    // "abxce", 'y' is dropped because five characters fill the field, and the cursor stays at
    // offset 3. In the case for codes above 127, the two input bytes are UTF-8 for one letter,
    // which arrives as the single CP437 code 0x82.
    const std::vector<EditCase> cases = {
        {"empty field: no key moves or changes anything", "", 5,
         kBackspace + kDel + kLeft + kRight + kHome + kEnd + kEnter, "", 13, 0, false},
        {"typing appends", "", 5, "abc" + kEnter, "abc", 13, 3, false},
        {"three typed, Backspace, Left, Left, Del", "", 5,
         "abc" + kBackspace + kLeft + kLeft + kDel + kEnter, "b", 13, 0, false},
        {"insert in the middle moves the rest right, until the field is full", "ace", 5,
         kLeft + kLeft + "b" + "x" + "y" + kEnter, "abxce", 13, 3, false},
        {"a full text ignores characters in insert mode", "abcde", 5, "x" + kRight + kEnter,
         "abcde", 13, 5, false},
        {"overwrite replaces up to the width, then ignores", "abcde", 5,
         kIns + kHome + "XY" + kEnd + "z" + kEnter, "XYcde", 13, 5, true},
        {"overwrite behind the end appends up to the width", "ab", 4, kIns + "cdef" + kEnter,
         "abcd", 13, 4, true},
        {"Ins twice is insert again", "ab", 5, kIns + kIns + kHome + "x" + kEnter, "xab", 13, 1,
         false},
        {"Del behind the end of a full text changes nothing", "abcde", 5, kDel + kEnter, "abcde",
         13, 5, false},
        {"Home and End", "abc", 5, kHome + "1" + kEnd + "2" + kEnter, "1abc2", 13, 5, false},
        {"Left stops at the first place, Right behind the end", "ab", 5,
         kLeft + kLeft + kLeft + "x" + kRight + kRight + kRight + kRight + "y" + kEnter, "xaby", 13,
         4, false},
        {"Backspace at the first place does nothing", "ab", 5, kHome + kBackspace + kEnter, "ab",
         13, 0, false},
        {"Esc ends with the edits kept", "ab", 5, "c" + kEsc, "abc", 27, 3, false},
        {"control codes and unknown extended keys are ignored", "", 5,
         "\t" + std::string("\x01") + kF1 + "a" + kEnter, "a", 13, 1, false},
        {"codes above 127 are characters", "", 5, "\xc3\xa9" + kEnter, "\x82", 13, 1, false},
        {"an editing key in the terminator set ends before acting",
         "ab",
         5,
         kLeft + kHome,
         "ab",
         71,
         1,
         false,
         {71}},
        {"Backspace and characters never end",
         "xy",
         5,
         kBackspace + "a" + kEnter,
         "xa",
         13,
         2,
         false,
         {8, 'a', 13}},
        {"masked echo redraws glyphs from the position on",
         "abc",
         5,
         kLeft + kLeft + "Z" + kEnter,
         "aZbc",
         13,
         2,
         false,
         {13, 27},
         0},
    };
    for (const EditCase& c : cases) {
        // Widths differ between cases, so the previous right marker has to go.
        ClearScreen();
        MoveCursor(kColumn - 1, kRow);
        WriteChar(kMarker);
        MoveCursor(static_cast<uint8_t>(kColumn + c.width), kRow);
        WriteChar(kMarker);
        // Sets colours unlike the field's, so that kTextAttr being current after the call can only
        // come from EditLine.
        SetColours(7, 0);
        KeySet terms = {};
        for (int t : c.terminators) AddKey(terms, static_cast<uint8_t>(t));
        ShortString text;
        AssignText(text, c.initial.c_str());

        uint8_t result = Edit(text, c.width, c.keys, terms, c.echo);

        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(Str(text), c.text) << c.what;
        ExpectField(c.text, c.width, c.echo, c.what);
        EXPECT_EQ(CursorColumn(), kColumn + c.cursor) << c.what;
        EXPECT_EQ(CursorRow(), kRow) << c.what;
        EXPECT_EQ(CursorStartLine(), c.overwrite ? 0 : 6) << c.what;
        EXPECT_EQ(CurrentAttribute(), kTextAttr) << c.what;
        // Catches a call that ended too early, for example on the 'a' in the set {8, 'a', 13};
        // leftover keys would also spill into the next case.
        EXPECT_FALSE(KeyAvailable()) << c.what << ": every key read";
    }
}

TEST_F(LineEditorTest, EachCallStartsInInsertModeBehindTheText) {
    ShortString text;
    AssignText(text, "ab");
    Edit(text, 5, kIns + kEnter, Keys({13}));
    EXPECT_EQ(CursorStartLine(), 0);  // block while overwriting
    Edit(text, 5, kHome + "x" + kEnter, Keys({13}));
    // Had overwrite mode carried over from the first call, 'x' would have replaced 'a' and given
    // "xb".
    EXPECT_EQ(Str(text), "xab");
    EXPECT_EQ(CursorStartLine(), 6);
    EXPECT_EQ(CursorEndLine(), 7);
}

// A text longer than the field (an expanded path handed back) runs past the
// field's end; the cell behind a shortened text gets the fill character
// again, wherever it lies.
TEST_F(LineEditorTest, TextLongerThanTheFieldRunsPastItAndShortensCleanly) {
    ShortString text;
    AssignText(text, "abcdefgh");
    Edit(text, 5, "x" + kBackspace + kIns + kHome + "Z" + kEnter, Keys({13}));
    // 'x' is ignored because the text already exceeds the width, Backspace drops 'h', and 'Z'
    // overwrites 'a': eight characters become seven.
    EXPECT_EQ(Str(text), "Zbcdefg");
    EXPECT_EQ(RowText(kColumn, kRow, 7), "Zbcdefg");
    EXPECT_EQ(RowAttrs(kColumn, kRow, 7), std::string(7, static_cast<char>(kTextAttr)));
    // Column 17 held the eighth character. It lies outside the five-cell field and still has to be
    // refilled.
    EXPECT_EQ(CellChar(kColumn + 7, kRow), kFill);
    EXPECT_EQ(CellAttr(kColumn + 7, kRow), kFillAttr);

    // Overwriting beyond the width is ignored, Del still shortens.
    Edit(text, 5, kIns + kEnd + kLeft + "Q" + kHome + kDel + kEnter, Keys({13}));
    // End and Left put the position on 'g', the seventh place, beyond width 5, so 'Q' is dropped;
    // Home and Del then remove 'Z'.
    EXPECT_EQ(Str(text), "bcdefg");
    EXPECT_EQ(RowText(kColumn, kRow, 7), "bcdefg" + std::string(1, static_cast<char>(kFill)));
}

// The position can reach 256 behind a text of 255 characters; no key may
// then reach outside the text.
TEST_F(LineEditorTest, FullLengthTextStaysInsideItsBounds) {
    ShortString text;
    AssignText(text, std::string(255, 'p').c_str());
    // Only Backspace takes effect: 'x' and 'y' meet a full text, and 'z' comes at place 255, far
    // beyond width 43.
    uint8_t result = Edit(text, 43, "x" + kIns + "y" + kBackspace + "z" + kEnter, Keys({13}));
    EXPECT_EQ(result, 13);
    EXPECT_EQ(text.length, 254);
    EXPECT_EQ(text.text[253], 'p');
}

}  // namespace

namespace {

// A text that would run past the screen's right edge stops there instead of
// wrapping onto the next row, and the cursor waits on the last column.
TEST(LineEditorEdgeTest, LongTextStopsAtTheScreenEdge) {
    StartConsoleHeadless();
    SetForeground(7);
    SetBackground(0);
    ClearScreen();
    ShortString text;
    // From column 37 a row has 44 cells left, so 60 characters cannot fit.
    AssignText(text, std::string(60, 'p').c_str());
    const std::string keys = "\x7f\x7f\x1b[3~";  // Backspace twice, Del behind the end
    PushInput(keys.data(), keys.size());
    KeySet terms = Keys({13});
    PushInput("\r", 1);
    // Two Backspaces leave 58 characters, still more than the 44 cells. Width 43 ends the field at
    // column 79, yet the text goes on into column 80.
    EXPECT_EQ(EditLine(37, 8, 43, 7, 15, 4, kFill, terms, kEchoPlain, text), 13);
    EXPECT_EQ(text.length, 58);
    for (int column = 37; column <= 80; ++column) EXPECT_EQ(CellChar(column, 8), 'p') << column;
    for (int column = 1; column <= 80; ++column) EXPECT_EQ(CellChar(column, 9), ' ') << column;
    // Unclamped, the position behind 58 characters would be column 95.
    EXPECT_EQ(CursorColumn(), 80);
    EXPECT_EQ(CursorRow(), 8);
}

}  // namespace
