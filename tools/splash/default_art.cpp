// qempack's own background picture, for a release that brings no art: the
// title in large block letters (or, when the letters would not fit, in a
// frame), a floppy disk with the releaser's name on its label, and a rule
// with the title and releaser below it. Everything stays within the cells
// the picture may use, so the layout stamp finds nothing to refuse.
#include <algorithm>
#include <string>
#include <string_view>

#include "tools/splash/splash.h"

namespace splash {
namespace {

constexpr uint8_t kFullBlock = 0xDB;
constexpr uint8_t kUpperHalf = 0xDF;
constexpr uint8_t kLowerHalf = 0xDC;
constexpr uint8_t kLightShade = 0xB0;
constexpr uint8_t kMediumShade = 0xB1;
constexpr uint8_t kDarkShade = 0xB2;
constexpr uint8_t kMiddleDot = 0xFA;

// Block letters five rows high, '#' a filled cell. Lower-case letters are
// drawn as their capitals.
struct BigGlyph {
    char c;
    const char* rows[5];
};

constexpr BigGlyph kBigGlyphs[] = {
    {'A', {" ### ", "#   #", "#####", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#### ", "#   #", "#### "}},
    {'C', {" ####", "#    ", "#    ", "#    ", " ####"}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#### "}},
    {'E', {"#####", "#    ", "#### ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#### ", "#    ", "#    "}},
    {'G', {" ####", "#    ", "#  ##", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#####", "#   #", "#   #"}},
    {'I', {"###", " # ", " # ", " # ", "###"}},
    {'J', {"    #", "    #", "    #", "#   #", " ### "}},
    {'K', {"#   #", "#  # ", "###  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "#   #", "#   #"}},
    {'N', {"#   #", "##  #", "# # #", "#  ##", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#### ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#### ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", " ### ", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'W', {"#   #", "#   #", "# # #", "## ##", "#   #"}},
    {'X', {"#   #", " # # ", "  #  ", " # # ", "#   #"}},
    {'Y', {"#   #", " # # ", "  #  ", "  #  ", "  #  "}},
    {'Z', {"#####", "   # ", "  #  ", " #   ", "#####"}},
    {'0', {" ### ", "#  ##", "# # #", "##  #", " ### "}},
    {'1', {" # ", "## ", " # ", " # ", "###"}},
    {'2', {"#### ", "    #", " ### ", "#    ", "#####"}},
    {'3', {"#### ", "    #", " ### ", "    #", "#### "}},
    {'4', {"#   #", "#   #", "#####", "    #", "    #"}},
    {'5', {"#####", "#    ", "#### ", "    #", "#### "}},
    {'6', {" ### ", "#    ", "#### ", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", "  #  "}},
    {'8', {" ### ", "#   #", " ### ", "#   #", " ### "}},
    {'9', {" ### ", "#   #", " ####", "    #", " ### "}},
    {' ', {"  ", "  ", "  ", "  ", "  "}},
    {'-', {"    ", "    ", "####", "    ", "    "}},
    {'_', {"    ", "    ", "    ", "    ", "####"}},
    {'.', {" ", " ", " ", " ", "#"}},
    {'!', {"#", "#", "#", " ", "#"}},
    {'\'', {"#", "#", " ", " ", " "}},
    {':', {" ", "#", " ", "#", " "}},
    {'+', {"   ", " # ", "###", " # ", "   "}},
    {'/', {"    #", "   # ", "  #  ", " #   ", "#    "}},
    {'&', {" ##  ", "#  # ", " ## #", "#  # ", " ## #"}},
};

constexpr int kBigRows = 5;
// Top to bottom: white through cyan to blue, the letters lit from above.
constexpr uint8_t kBigRowColour[kBigRows] = {0x0F, 0x0B, 0x0B, 0x03, 0x09};
constexpr uint8_t kShadowAttribute = 0x01;

const BigGlyph* BigGlyphOf(uint8_t c) {
    const char wanted = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    for (const BigGlyph& glyph : kBigGlyphs) {
        if (glyph.c == wanted) return &glyph;
    }
    return nullptr;
}

int WidthOf(const BigGlyph& glyph) {
    return static_cast<int>(std::char_traits<char>::length(glyph.rows[0]));
}

void Put(Screen& screen, int row, int column, uint8_t glyph, uint8_t attribute) {
    if (RoleOf(row, column) != CellRole::kPicture) return;
    const size_t at = static_cast<size_t>((row - 1) * kColumns + (column - 1)) * 2;
    screen[at] = glyph;
    screen[at + 1] = attribute;
}

// Writes text from `column`, as far as the row's picture reaches.
void Write(Screen& screen, int row, int column, std::string_view text, uint8_t attribute) {
    for (char c : text) Put(screen, row, column++, static_cast<uint8_t>(c), attribute);
}

int Length(std::string_view text) {
    return static_cast<int>(text.size());
}

// The width of the title in block letters, or 0 when one of its characters
// has none.
int BigWidth(std::string_view title) {
    int width = -1;  // no gap after the last letter
    for (char c : title) {
        const BigGlyph* glyph = BigGlyphOf(static_cast<uint8_t>(c));
        if (!glyph) return 0;
        width += WidthOf(*glyph) + 1;
    }
    return std::max(width, 0);
}

// Rows 1-5 hold the letters; each filled cell throws a shadow one cell down
// and to the right, onto row 6 below the last row.
void DrawBigTitle(Screen& screen, std::string_view title, int width) {
    bool filled[kBigRows][kColumns + 2] = {};
    int column = 1 + (79 - width) / 2;
    for (char c : title) {
        const BigGlyph& glyph = *BigGlyphOf(static_cast<uint8_t>(c));
        for (int row = 0; row < kBigRows; ++row) {
            for (int x = 0; x < WidthOf(glyph); ++x) {
                if (glyph.rows[row][x] == '#') filled[row][column + x] = true;
            }
        }
        column += WidthOf(glyph) + 1;
    }
    for (int row = 0; row <= kBigRows; ++row) {
        for (int x = 1; x <= 79; ++x) {
            if (row < kBigRows && filled[row][x]) {
                Put(screen, row + 1, x, kFullBlock, kBigRowColour[row]);
            } else if (row > 0 && filled[row - 1][x - 1]) {
                Put(screen, row + 1, x, kMediumShade, kShadowAttribute);
            }
        }
    }
}

// A title the letters cannot draw stands in a frame across rows 2-4.
void DrawFramedTitle(Screen& screen, std::string_view title) {
    const int width = Length(title);
    const int first = 1 + (79 - width) / 2;
    for (int x = first - 2; x < first + width + 2; ++x) {
        Put(screen, 2, x, kLowerHalf, 0x09);
        Put(screen, 4, x, kUpperHalf, 0x01);
    }
    Put(screen, 3, first - 2, kFullBlock, 0x09);
    Put(screen, 3, first + width + 1, kFullBlock, 0x01);
    Write(screen, 3, first, title, 0x0F);
}

// A 3.5" disk, 24 columns by 12 rows, its label carrying the releaser.
struct DiskCell {
    char key;
    uint8_t glyph;
    uint8_t attribute;
};

constexpr DiskCell kDiskCells[] = {
    {'B', kFullBlock, 0x01},  // the body
    {'b', kFullBlock, 0x09},  // its left edge, lit
    {'_', kLowerHalf, 0x01},  // its top edge, half a row
    {'^', kUpperHalf, 0x01},  // its bottom edge, half a row
    {'S', kFullBlock, 0x07},  // the metal shutter
    {'s', kUpperHalf, 0x17},  // the shutter's foot on the body
    {'k', kFullBlock, 0x08},  // the slot in the shutter
    {'L', ' ', 0x70},         // the label
    {'h', ' ', 0x00},         // a hole
};

void DrawDisk(Screen& screen, std::string_view releaser) {
    static constexpr const char* kDisk[12] = {
        "b_____SSSSSSSSSSSS______",  //
        "bBBBBBSSSSSSSkkSSSBBBBBB",  //
        "bBBBBBSSSSSSSkkSSSBBBBBB",  //
        "bBBBBBSSSSSSSkkSSSBBBBBB",  //
        "bBBBBBssssssssssssBBBBBB",  //
        "bBBLLLLLLLLLLLLLLLLLLBBB",  //
        "bBBLLLLLLLLLLLLLLLLLLBBB",  //
        "bBBLLLLLLLLLLLLLLLLLLBBB",  //
        "bBBLLLLLLLLLLLLLLLLLLBBB",  //
        "bBBLLLLLLLLLLLLLLLLLLBBB",  //
        "bhBLLLLLLLLLLLLLLLLLLBhB",  //
        "b^^^^^^^^^^^^^^^^^^^^^^^",  //
    };
    constexpr int kTop = 7;
    constexpr int kLeft = 6;
    for (int row = 0; row < 12; ++row) {
        for (int x = 0; x < 24; ++x) {
            for (const DiskCell& cell : kDiskCells) {
                if (cell.key == kDisk[row][x])
                    Put(screen, kTop + row, kLeft + x, cell.glyph, cell.attribute);
            }
        }
    }
    // Ruled lines on the label, the releaser's name written on the top one.
    constexpr int kLabelLeft = kLeft + 3;
    constexpr int kLabelWidth = 18;
    for (int row : {kTop + 7, kTop + 9}) {
        for (int x = 0; x < kLabelWidth - 2; ++x) Put(screen, row, kLabelLeft + 1 + x, 0xC4, 0x78);
    }
    const int length = std::min(Length(releaser), kLabelWidth - 2);
    Write(screen, kTop + 6, kLabelLeft + (kLabelWidth - length) / 2,
          releaser.substr(0, static_cast<size_t>(length)), 0x71);
}

// The rule across row 20 and the lines of text below it.
void DrawFooter(Screen& screen, std::string_view title, std::string_view releaser) {
    for (int x = 1; x <= 79; ++x) Put(screen, 20, x, kUpperHalf, 0x08);
    // Row 21: a shaded ramp on the left, the title on the right.
    static constexpr uint8_t kRamp[] = {kLightShade, kMediumShade, kDarkShade, kFullBlock};
    for (int x = 0; x < 28; ++x) {
        Put(screen, 21, 2 + x, kRamp[std::min(x / 7, 3)], 0x01);
    }
    Write(screen, 21, 80 - Length(title), title, 0x0B);
    // Row 23, within its 34 columns: who released it.
    Write(screen, 23, 1, "released by ", 0x08);
    Write(screen, 23, 13, releaser, 0x07);
    Put(screen, 23, 14 + Length(releaser), kMiddleDot, 0x08);
    Write(screen, 23, 16 + Length(releaser), "qempack", 0x03);
}

}  // namespace

Screen DefaultArt(std::string_view title, std::string_view releaser) {
    title = title.substr(0, kTitleCapacity);
    Screen screen;
    for (size_t at = 0; at < kScreenBytes; at += 2) {
        screen[at] = ' ';
        screen[at + 1] = 0x07;
    }
    const int bigWidth = BigWidth(title);
    if (bigWidth > 0 && bigWidth <= 77) {
        DrawBigTitle(screen, title, bigWidth);
    } else {
        DrawFramedTitle(screen, title);
    }
    DrawDisk(screen, releaser);
    DrawFooter(screen, title, releaser);
    return screen;
}

}  // namespace splash
