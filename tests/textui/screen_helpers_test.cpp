/*
 * Calls the screen helpers on a headless console and reads the effect back from the text buffer,
 * the cursor registers and the current attribute. Padding is the exception: it is judged by the
 * returned string alone. SetUp gives each test a cleared screen in colour 7 on 0, and tests that
 * loop over drawing cases clear it again themselves.
 */
#include "textui/screen_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/host/host_console.h"
#include "tests/textui/screen_cells.h"

namespace {

// The text passes through a C string, so it would end at an embedded zero.
ShortString Text(const std::string& s) {
    ShortString t;
    AssignText(t, s.c_str());
    return t;
}

std::string Str(const ShortString& t) {
    return std::string(reinterpret_cast<const char*>(t.text), t.length);
}

class ScreenHelpersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        StartConsoleHeadless();
        SetColours(7, 0);
        ClearScreen();
    }
};

TEST_F(ScreenHelpersTest, CursorShapesSetTheirScanLines) {
    struct Case {
        uint8_t kind, start, end;
    };
    // A start line of 32 sets bit 5, which switches the VGA cursor off; the end line then has no
    // visible effect.
    for (Case c : {Case{kCursorBlock, 0, 7}, Case{kCursorUnderline, 6, 7},
                   Case{kCursorHidden, 32, 0}, Case{kCursorLowerHalf, 4, 7}}) {
        SetCursorShape(c.kind);
        EXPECT_EQ(CursorStartLine(), c.start) << "kind " << int(c.kind);
        EXPECT_EQ(CursorEndLine(), c.end) << "kind " << int(c.kind);
    }
}

TEST_F(ScreenHelpersTest, ShowLampDrawsTheGlyphAndLeavesCursorAndColoursBehindIt) {
    ShowLamp(40, 10, 28, 0);
    EXPECT_EQ(CellChar(40, 10), 254);
    // Foreground 28 is 16 + 12: values from 16 on set the blink bit, giving 0x80 | 12.
    EXPECT_EQ(CellAttr(40, 10), 0x8C);  // blinking light red on black
    EXPECT_EQ(CursorColumn(), 41);
    EXPECT_EQ(CursorRow(), 10);
    EXPECT_EQ(CurrentAttribute(), 0x8C);

    ShowLamp(60, 12, 12, 0);
    EXPECT_EQ(CellAttr(60, 12), 0x0C);
    SetColours(14, 1);
    EXPECT_EQ(CurrentAttribute(), 0x1E);
}

TEST_F(ScreenHelpersTest, WriteHighlightedBrightensTheFirstLetterOfEachWord) {
    // The bright colour is the plain one with the intensity bit, 2 | 8.
    const uint8_t plain = 0x02, bright = 0x0A;
    struct Case {
        std::string text;
        std::vector<uint8_t> attrs;
    };
    // A character is bright when it comes first or follows a blank, and blanks are no exception.
    // In "a  b" the first blank follows 'a' and stays plain, the second follows a blank and is
    // bright.
    const std::vector<Case> cases = {
        {"ab cd", {bright, plain, plain, bright, plain}},
        // A leading blank and the character after it are both bright.
        {" ab", {bright, bright, plain}},
        // A blank after a blank is bright, as the character after it.
        {"a  b", {bright, plain, bright, bright}},
        {"x", {bright}},
        {"ab ", {bright, plain, plain}},
    };
    for (const Case& c : cases) {
        ClearScreen();
        MoveCursor(3, 5);
        WriteHighlighted(Text(c.text), 2);
        EXPECT_EQ(RowText(3, 5, static_cast<int>(c.text.size())), c.text);
        for (size_t i = 0; i < c.attrs.size(); ++i) {
            EXPECT_EQ(CellAttr(static_cast<int>(3 + i), 5), c.attrs[i])
                << "'" << c.text << "' character " << i;
        }
        EXPECT_EQ(CursorColumn(), 3 + c.text.size()) << "no line end";
        EXPECT_EQ(CursorRow(), 5);
    }
    // An empty text writes nothing and leaves the plain colour current.
    SetForeground(15);
    WriteHighlighted(Text(""), 2);
    // The foreground was 15 before the call, so the 2 must come from it. The mask leaves the
    // background out.
    EXPECT_EQ(CurrentAttribute() & 0x0F, 2);
}

TEST_F(ScreenHelpersTest, PadTextPadsOrCutsToTheWidth) {
    struct Case {
        std::string text;
        int width;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"ab", 5, "ab..."}, {"abcdef", 4, "abcd"}, {"abcd", 4, "abcd"}, {"abc", 0, ""},
        {"", 3, "..."},     {"", 0, ""},           {"ab", -1, ""},  // outside 0..255: the nearer
                                                                    // end
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Str(PadText(Text(c.text), '.', static_cast<int16_t>(c.width))), c.expected)
            << "'" << c.text << "' to " << c.width;
    }
    // 255 is the longest text a ShortString holds, so index 254 is its last character.
    ShortString full = PadText(Text("x"), '-', 255);
    EXPECT_EQ(full.length, 255);
    EXPECT_EQ(full.text[0], 'x');
    EXPECT_EQ(full.text[254], '-');
    // Cutting 300 down to a byte would give 44; the width has to be clamped instead.
    EXPECT_EQ(PadText(Text("x"), '-', 300).length, 255);
}

}  // namespace
