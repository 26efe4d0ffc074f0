// Which cells of the background screen the picture may use and what the
// layout puts into the others: the stage labels with their lamps, the '>'
// markers in front of the release panel, and the blank areas the installer
// writes its prompt, editor, progress bar, panel and log window into.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/splash/splash.h"

namespace splash {
namespace {

// Goes with a space into each cell outside the picture that has no lamp, label or marker. IsBlank
// accepts other attributes on a black background too, so art need not match this value.
constexpr uint8_t kBlankAttribute = 0x0F;
constexpr uint8_t kLabelAttribute = 0x05;
constexpr uint8_t kLampAttribute = 0x04;
constexpr uint8_t kMarkerAttribute = 0x04;
constexpr uint8_t kLampGlyph = 0xFE;
// In rows 14-18 the picture ends at column 43 and the panel begins at 47, so columns 44 and 46
// stay blank on either side of the marker.
constexpr int kMarkerColumn = 45;

// The last column the picture may draw in, row by row (0: none).
constexpr int kPictureEnd[kRows] = {79, 79, 79, 79, 79, 79,  // rows 1-6
                                    35, 35, 35, 35, 35, 35,  // rows 7-12
                                    36,                      // row 13
                                    43, 43, 43, 43, 43,      // rows 14-18
                                    29,                      // row 19
                                    79, 79, 79,              // rows 20-22
                                    34,                      // row 23
                                    0,  0};                  // rows 24-25

// Row and column are 1-based, as in RoleOf.
struct Stage {
    int row;
    int lampColumn;  // the label starts two columns to its right
    const char* label;
};

// A label covers lampColumn + 2 onwards: "user input" has its lamp at column 40 and its text in
// columns 42-51. Left-hand labels have to end before the lamp at column 60, and all of these lie
// right of column 35, where the picture ends in rows 10-12; RoleOf would treat a lamp or label
// within the picture's columns as picture.
constexpr Stage kStages[6] = {
    {10, 40, "user input"},      {10, 60, "validation"},   {11, 40, "path creation"},
    {11, 60, "unpacking files"}, {12, 40, "erasing temp"}, {12, 60, "done!"},
};

// The stage whose label covers the cell, or nullptr.
const Stage* LabelAt(int row, int column) {
    for (const Stage& stage : kStages) {
        int first = stage.lampColumn + 2;
        int length = static_cast<int>(std::char_traits<char>::length(stage.label));
        // The range is half-open, and the column between lamp and label matches neither lookup, so
        // it counts as blank.
        if (stage.row == row && column >= first && column < first + length) return &stage;
    }
    return nullptr;
}

const Stage* LampAt(int row, int column) {
    for (const Stage& stage : kStages) {
        if (stage.row == row && stage.lampColumn == column) return &stage;
    }
    return nullptr;
}

// What the installer writes into a blank cell, for messages.
const char* AreaOf(int row, int column) {
    // Only wording for CheckSplash depends on these ranges; RoleOf decides what is blank. Cells
    // between the picture and an area, such as row 7, column 36, get the last text.
    if (row == 7 && column >= 38) return "destination prompt and progress label";
    if (row == 8 && column >= 37) return "destination field and progress bar";
    if (row >= 14 && row <= 18 && column >= 47) return "release panel and log window";
    if (row >= 10 && row <= 12 && column >= 40) return "beside the stage labels";
    return "outside the picture";
}

// These three glyphs show nothing in the foreground colour, so only the high nibble matters: 07h
// passes, while 17h (blue background) and 87h (blink bit) do not.
bool IsBlank(uint8_t glyph, uint8_t attribute) {
    bool blankGlyph = glyph == ' ' || glyph == 0x00 || glyph == 0xFF;
    return blankGlyph && (attribute & 0xF0) == 0;
}

std::string Where(int row, int column) {
    return "row " + std::to_string(row) + ", column " + std::to_string(column) + ": ";
}

std::string Hex(uint8_t value) {
    // Two digits, the terminator and one byte to spare.
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value);
    return std::string(text) + "h";
}

std::string WhatIsThere(uint8_t glyph, uint8_t attribute) {
    return "the art has character " + Hex(glyph) + " in attribute " + Hex(attribute);
}

}  // namespace

// Takes 1-based positions. Anything off the screen is kBlank, which lets Put in the default art
// drop writes beyond the edges; the test also has to come before kPictureEnd is indexed. The
// picture is checked first and so wins over the layout's own cells.
CellRole RoleOf(int row, int column) {
    if (row < 1 || row > kRows || column < 1 || column > kColumns) return CellRole::kBlank;
    if (column <= kPictureEnd[row - 1]) return CellRole::kPicture;
    if (LampAt(row, column)) return CellRole::kLamp;
    if (LabelAt(row, column)) return CellRole::kLabel;
    if (row >= 14 && row <= 18 && column == kMarkerColumn) return CellRole::kMarker;
    return CellRole::kBlank;
}

// For a picture cell this returns a space as well, so callers have to sort those out by role
// first.
uint8_t FixedChar(int row, int column) {
    switch (RoleOf(row, column)) {
        case CellRole::kLamp:
            return kLampGlyph;
        case CellRole::kLabel: {
            // Not null here, since RoleOf answered kLabel through the same lookup.
            const Stage* stage = LabelAt(row, column);
            // Row 10, column 42 gives 42 - 40 - 2 = 0, the 'u' of "user input".
            return static_cast<uint8_t>(stage->label[column - stage->lampColumn - 2]);
        }
        case CellRole::kMarker:
            return '>';
        default:
            return ' ';
    }
}

uint8_t FixedAttribute(int row, int column) {
    switch (RoleOf(row, column)) {
        case CellRole::kLamp:
            return kLampAttribute;
        case CellRole::kLabel:
            return kLabelAttribute;
        case CellRole::kMarker:
            return kMarkerAttribute;
        default:
            return kBlankAttribute;
    }
}

// Collects at most one message per cell, row by row, and does not throw; an empty result means the
// art can be stamped.
std::vector<std::string> CheckSplash(const Screen& art) {
    std::vector<std::string> problems;
    for (int row = 1; row <= kRows; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            // Two bytes per cell: row 10, column 40 is at (9 * 80 + 39) * 2 = 1518.
            size_t at = static_cast<size_t>((row - 1) * kColumns + (column - 1)) * 2;
            uint8_t glyph = art[at];
            uint8_t attribute = art[at + 1];
            CellRole role = RoleOf(row, column);
            if (role == CellRole::kPicture) {
                // In the picture any glyph and colours will do except the top attribute bit.
                if (attribute & 0x80)
                    problems.push_back(Where(row, column) + "attribute " + Hex(attribute) +
                                       " has the blink bit set; the screen shows no ice "
                                       "colours, so the art must not blink");
                continue;
            }
            if (IsBlank(glyph, attribute)) continue;
            // Lets art through that already carries the layout, such as a screen StampLayout
            // returned. Both bytes have to match: a lamp FEh in 04h passes, the same glyph in 07h
            // is reported.
            if (glyph == FixedChar(row, column) && attribute == FixedAttribute(row, column))
                continue;
            std::string message = Where(row, column);
            if (role == CellRole::kLamp) {
                message += std::string("the status lamp of \"") + LampAt(row, column)->label +
                           "\" goes here and the art must leave it blank; ";
            } else if (role == CellRole::kLabel) {
                message += std::string("the stage label \"") + LabelAt(row, column)->label +
                           "\" goes here and the art must leave it blank; ";
            } else if (role == CellRole::kMarker) {
                message +=
                    "a '>' of the release panel goes here and the art must leave it "
                    "blank; ";
            } else {
                message += std::string("must be blank (") + AreaOf(row, column) + "); ";
            }
            problems.push_back(message + WhatIsThere(glyph, attribute));
        }
    }
    return problems;
}

// Throws Error when CheckSplash finds anything, so no art is overwritten silently; otherwise
// returns a stamped copy and leaves the input as it was.
Screen StampLayout(const Screen& art) {
    std::vector<std::string> problems = CheckSplash(art);
    if (!problems.empty()) {
        constexpr size_t kShown = 10;
        std::string message;
        for (size_t i = 0; i < problems.size() && i < kShown; ++i) {
            if (i > 0) message += "\n";
            message += problems[i];
        }
        // With 13 problems the message has ten lines and then "... and 3 more cells".
        if (problems.size() > kShown)
            message += "\n... and " + std::to_string(problems.size() - kShown) + " more cells";
        throw Error(message);
    }
    Screen screen = art;
    for (int row = 1; row <= kRows; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            // Without this skip the picture would be overwritten with spaces, the default of
            // FixedChar.
            if (RoleOf(row, column) == CellRole::kPicture) continue;
            size_t at = static_cast<size_t>((row - 1) * kColumns + (column - 1)) * 2;
            // Blank cells are written too, so a 00h in 07h that passed the check becomes a space
            // in 0Fh.
            screen[at] = FixedChar(row, column);
            screen[at + 1] = FixedAttribute(row, column);
        }
    }
    return screen;
}

}  // namespace splash
