/*
 * Translates between a text-mode buffer of character and attribute bytes and the coloured cells a
 * terminal shows. Buffers are filled through TextScreen::Set, which does the clipping for Put and
 * Fill, and BackgroundWithArt uses them to lay the fixed labels over a picture. Differences
 * compares such a buffer with a terminal cell by cell, while TextScreenOf goes the other way and
 * rebuilds a buffer from the terminal. Both share one rule for what can be seen: IsBlank switches
 * off the foreground and blink checks, IsFullBlock the background check.
 */
#include "tests/sample/pc_screen.h"

#include <stdio.h>

namespace sample_test {

namespace {

// The VGA's text colours as its default DAC gives them: two thirds of a
// component for the dim colours, one third more for the bright ones, and
// brown with its green halved.
constexpr qemtest::Rgb kPcColours[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};

// Bytes 0x00, 0x20 and 0xFF all draw an empty cell in CP437, so no foreground pixel exists to
// judge a colour or a blink by.
bool IsBlank(uint8_t glyph) {
    return glyph == 0x00 || glyph == 0x20 || glyph == 0xFF;
}
bool IsFullBlock(uint8_t glyph) {
    return glyph == 0xDB;
}

// Picks the smallest squared RGB distance among the first `count` colours; a `count` of 8 keeps
// the result a valid background. For (10h, 0, 0) black is at 256 and red at 23716, so the result
// is 0. On a tie the lower number stays, because only a strictly smaller distance replaces it.
int NearestPcColour(qemtest::Rgb rgb, int count) {
    int best = 0;
    long bestDistance = -1;
    for (int c = 0; c < count; ++c) {
        long dr = rgb.r - kPcColours[c].r, dg = rgb.g - kPcColours[c].g,
             db = rgb.b - kPcColours[c].b;
        long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            best = c;
            bestDistance = distance;
        }
    }
    return best;
}

std::string Hex2(int value) {
    char text[8];
    snprintf(text, sizeof text, "%02Xh", value & 0xFF);
    return text;
}

std::string Where(int row, int column) {
    return "row " + std::to_string(row) + ", column " + std::to_string(column);
}

// A colour outside the palette appears as -1 in the message.
std::string Shown(const qemtest::Cell& cell) {
    std::string text = "glyph " + (cell.glyph < 0 ? std::string("(none)") : Hex2(cell.glyph));
    text += ", fg " + std::to_string(PcColourOf(cell.fg));
    text += ", bg " + std::to_string(PcColourOf(cell.bg));
    if (cell.blink) text += ", blinking";
    return text;
}

// The layout of the background screen outside its picture.
struct Label {
    int column, row;
    const char* text;
};
constexpr Label kLabels[] = {{42, 10, "user input"},    {62, 10, "validation"},
                             {42, 11, "path creation"}, {62, 11, "unpacking files"},
                             {42, 12, "erasing temp"},  {62, 12, "done!"}};

// How many columns from the left the picture may use, row by row.
constexpr int kPictureColumns[kRows] = {79, 79, 79, 79, 79, 79, 35, 35, 35, 35, 35, 35, 36,
                                        43, 43, 43, 43, 43, 29, 79, 79, 79, 34, 0,  0};

}  // namespace

// A place outside the screen is dropped silently, so Put and Fill clip at the edge instead of
// wrapping into the next row. Char and Attr have no such check; their callers must stay within
// 1..25 and 1..80.
void TextScreen::Set(int column, int row, uint8_t character, uint8_t attribute) {
    if (row < 1 || row > kRows || column < 1 || column > kColumns) return;
    bytes[Offset(row, column)] = character;
    bytes[Offset(row, column) + 1] = attribute;
}

// "abc" put at column 79 writes "a" and "b" and loses "c".
void TextScreen::Put(int column, int row, std::string_view cp437, uint8_t attribute) {
    for (char c : cp437) Set(column++, row, static_cast<uint8_t>(c), attribute);
}

void TextScreen::Fill(int column, int row, int count, uint8_t character, uint8_t attribute) {
    for (int i = 0; i < count; ++i) Set(column + i, row, character, attribute);
}

int PcColourOf(qemtest::Rgb rgb) {
    for (int c = 0; c < 16; ++c) {
        if (kPcColours[c] == rgb) return c;
    }
    return -1;
}

// The mask keeps the index inside the table: 16 gives colour 0 again.
qemtest::Rgb RgbOfPcColour(int colour) {
    return kPcColours[colour & 0x0F];
}

TextScreen BackgroundWithArt(const TextScreen& art) {
    TextScreen screen;
    for (int row = 1; row <= kRows; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            // In row 7 the limit is 35, so columns 36 to 80 become blanks in bright white on
            // black. Rows 24 and 25 have a limit of 0 and take nothing from the art, nor does
            // column 80 in any row.
            if (column <= kPictureColumns[row - 1]) {
                screen.Set(column, row, art.Char(row, column), art.Attr(row, column));
            } else {
                screen.Set(column, row, ' ', 0x0F);
            }
        }
    }
    // The loop above writes every cell, so labels and lamps have to come after it. Each lamp sits
    // two columns left of its label, at column 40 or 60, which is where the stage screens repaint
    // it.
    for (const Label& label : kLabels) {
        screen.Set(label.column - 2, label.row, 0xFE, 0x04);
        screen.Put(label.column, label.row, label.text, 0x05);
    }
    for (int row = 14; row <= 18; ++row) screen.Set(45, row, '>', 0x04);
    return screen;
}

// Counts every differing cell but words only the first `limit` of them; 15 differences with a
// limit of 12 give 12 messages and "... 3 more cells differ". With a limit of 0 that closing line
// alone remains, so an empty result still means that nothing differs.
std::vector<std::string> Differences(const qemtest::Screen& shown, const TextScreen& expected,
                                     size_t limit) {
    std::vector<std::string> differences;
    size_t count = 0;
    // A terminal smaller than the screen gives its last row to a note of its
    // size instead.
    const bool small = shown.Rows() < kRows || shown.Cols() < kColumns;
    const int rows = small ? shown.Rows() - 1 : kRows;
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= kColumns && column <= shown.Cols(); ++column) {
            uint8_t glyph = expected.Char(row, column);
            if (glyph == 0x00) glyph = 0x20;  // drawn as a blank
            uint8_t attribute = expected.Attr(row, column);
            qemtest::Cell cell = shown.At(row, column);
            // A glyph CP437 lacks is negative here and can't equal a byte, so it always counts as
            // a difference.
            bool same = cell.glyph == glyph;
            if (same && !IsBlank(glyph)) {
                same = PcColourOf(cell.fg) == (attribute & 0x0F) &&
                       cell.blink == ((attribute & 0x80) != 0);
            }
            // The mask drops the blink bit: attribute CFh asks for background 4, not 12. A
            // terminal background of 8 to 15, or one outside the palette (-1), can never match.
            if (same && !IsFullBlock(glyph)) same = PcColourOf(cell.bg) == ((attribute >> 4) & 7);
            if (same) continue;
            if (++count <= limit) {
                differences.push_back(Where(row, column) + ": expected glyph " + Hex2(glyph) +
                                      " in attribute " + Hex2(attribute) + ", shows " +
                                      Shown(cell));
            }
        }
    }
    if (count > limit) {
        differences.push_back("... " + std::to_string(count - limit) + " more cells differ");
    }
    return differences;
}

std::string Describe(const std::vector<std::string>& differences) {
    std::string text;
    for (const std::string& line : differences) text += line + "\n";
    return text;
}

// Places go to At as they are, without the clipping that Set does.
std::string TextAt(const qemtest::Screen& shown, int column, int row, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        int glyph = shown.At(row, column + i).glyph;
        text += glyph < 0 ? '?' : static_cast<char>(glyph);
    }
    return text;
}

// Always returns a full screen: whatever can't be represented is reported and then replaced by a
// substitute. Messages are appended, so earlier contents of `problems` stay.
TextScreen TextScreenOf(const qemtest::Screen& shown, std::vector<std::string>& problems) {
    TextScreen screen;
    for (int row = 1; row <= kRows; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            qemtest::Cell cell = shown.At(row, column);
            if (cell.glyph < 0) {
                problems.push_back(Where(row, column) + ": no CP437 glyph for U+" +
                                   std::to_string(cell.codePoint));
                // As a blank, the cell gets no second message about its foreground; its background
                // is still checked.
                cell.glyph = ' ';
            }
            uint8_t glyph = static_cast<uint8_t>(cell.glyph);
            int foreground = PcColourOf(cell.fg);
            int background = PcColourOf(cell.bg);
            if (foreground < 0 && !IsBlank(glyph)) {
                problems.push_back(Where(row, column) + ": the foreground is no PC colour");
            }
            // An attribute has three bits for the background, so the bright colours 8 to 15 are
            // reported although they are in the palette.
            if ((background < 0 || background > 7) && !IsFullBlock(glyph)) {
                problems.push_back(Where(row, column) + ": the background is no PC background");
            }
            // The substitutes come after the checks, which need the -1 to notice a foreign colour.
            // A bright white background (15) becomes 7, the nearest of the first eight.
            if (foreground < 0) foreground = NearestPcColour(cell.fg, 16);
            if (background < 0 || background > 7) background = NearestPcColour(cell.bg, 8);
            // The shift binds before the OR: foreground 15 on background 4 gives 4Fh. A background
            // of at most 7 leaves bit 7 free for the blink.
            uint8_t attribute = static_cast<uint8_t>(foreground | background << 4);
            if (cell.blink && !IsBlank(glyph)) attribute |= 0x80;
            screen.Set(column, row, glyph, attribute);
        }
    }
    return screen;
}

}  // namespace sample_test
