/*
 * Draws ANSI text art into a grid of PC text cells, two bytes each for character and attribute,
 * and reads the SAUCE record that may follow the art. Decode blanks the canvas and takes the bytes
 * in order: characters go into cells at the cursor, and control sequences pass through
 * ControlSequence to Control, which moves the cursor, erases or changes the pen. Cursor and pen
 * live in one State for the whole run. The cells belong to the caller, and the canvas needs at
 * least one row and one column. ReadSauce works on its own and tells how many bytes are art.
 */
#include "tools/splash/ansi_art.h"

namespace ansi_art {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kEndOfFile = 0x1A;
constexpr uint16_t kMaxParameters = 16;
constexpr uint16_t kParameterLimit = 9999;

// SGR colour numbers follow the ANSI order (red before blue); the PC's
// attribute bits have blue as bit 0.
constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Colours stay in ANSI order here, and Attribute converts them when a cell is written.
struct Pen {
    uint8_t foreground;  // ANSI colour number 0..7
    uint8_t background;
    bool bold;
    bool blink;
    bool reverse;
};

// `column` stays below the canvas width after every step, so drawing needs to check `row` alone.
// `rowsUsed` grows with drawn characters, not with erasing. The saved position starts at zero, so
// a restore without a save goes to the top left.
struct State {
    Canvas* canvas;
    uint16_t row;  // may stand one past the last row after a wrap or line feed
    uint16_t column;
    uint16_t savedRow;
    uint16_t savedColumn;
    uint16_t rowsUsed;
    Pen pen;
};

void ResetPen(Pen& pen) {
    pen.foreground = 7;
    pen.background = 0;
    pen.bold = false;
    pen.blink = false;
    pen.reverse = false;
}

// Bold is applied after the swap, so it brightens whichever colour ends up in front. Bold red on
// black is 4 | 8, thus 0x0C; the default pen reversed is 0x70, with bold 0x78, and with blink as
// well 0xF8.
uint8_t Attribute(const Pen& pen) {
    uint8_t front = kPcColour[pen.foreground];
    uint8_t back = kPcColour[pen.background];
    if (pen.reverse) {
        uint8_t swap = front;
        front = back;
        back = swap;
    }
    if (pen.bold) front = static_cast<uint8_t>(front | 0x08);
    uint8_t attribute = static_cast<uint8_t>(back << 4 | front);
    if (pen.blink) attribute = static_cast<uint8_t>(attribute | 0x80);
    return attribute;
}

void Fill(State& s, uint16_t row, uint16_t fromColumn, uint16_t toColumn, uint8_t attribute) {
    if (row >= s.canvas->rows) return;
    for (uint16_t c = fromColumn; c < toColumn && c < s.canvas->columns; ++c) {
        uint8_t* cell = s.canvas->cells + (static_cast<size_t>(row) * s.canvas->columns + c) * 2;
        cell[0] = ' ';
        cell[1] = attribute;
    }
}

uint16_t LastRow(const State& s) {
    return static_cast<uint16_t>(s.canvas->rows - 1);
}
uint16_t LastColumn(const State& s) {
    return static_cast<uint16_t>(s.canvas->columns - 1);
}

// Stops at one past the last row, so art may fill the last row or end with a line feed without
// overflowing; the next character drawn there does overflow.
void NextRow(State& s) {
    if (s.row < s.canvas->rows) ++s.row;
}

void EraseDisplay(State& s, uint16_t how) {
    uint8_t attribute = Attribute(s.pen);
    // A cursor waiting below the canvas counts as on the last row here. EraseLine has no such
    // step, so there it erases nothing.
    uint16_t row = s.row < s.canvas->rows ? s.row : LastRow(s);
    if (how == 0) {
        Fill(s, row, s.column, s.canvas->columns, attribute);
        for (uint16_t r = static_cast<uint16_t>(row + 1); r < s.canvas->rows; ++r)
            Fill(s, r, 0, s.canvas->columns, attribute);
    } else if (how == 1) {
        for (uint16_t r = 0; r < row; ++r) Fill(s, r, 0, s.canvas->columns, attribute);
        // The cell under the cursor is erased too, and Fill's end column is exclusive, hence the 1
        // added.
        Fill(s, row, 0, static_cast<uint16_t>(s.column + 1), attribute);
    } else if (how == 2) {
        for (uint16_t r = 0; r < s.canvas->rows; ++r) Fill(s, r, 0, s.canvas->columns, attribute);
        // The DOS console homes the cursor on a full clear.
        s.row = 0;
        s.column = 0;
    }
}

void EraseLine(State& s, uint16_t how) {
    uint8_t attribute = Attribute(s.pen);
    if (how == 0) Fill(s, s.row, s.column, s.canvas->columns, attribute);
    if (how == 1) Fill(s, s.row, 0, static_cast<uint16_t>(s.column + 1), attribute);
    if (how == 2) Fill(s, s.row, 0, s.canvas->columns, attribute);
}

void SelectGraphics(State& s, const uint16_t* parameters, uint16_t count) {
    if (count == 0) {
        ResetPen(s.pen);
        return;
    }
    // Parameters apply from left to right: "0;1;33" resets, then gives bold yellow, 0x0E. The skip
    // for extended colours lands on their last argument and the loop steps past it: in
    // "38;5;196;1", `i` goes from 0 to 2, so the 1 is read next, as bold.
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t p = parameters[i];
        if (p == 0) {
            ResetPen(s.pen);
        } else if (p == 1) {
            s.pen.bold = true;
        } else if (p == 22) {
            s.pen.bold = false;
        } else if (p == 5 || p == 6) {
            s.pen.blink = true;
        } else if (p == 25) {
            s.pen.blink = false;
        } else if (p == 7) {
            s.pen.reverse = true;
        } else if (p == 27) {
            s.pen.reverse = false;
        } else if (p >= 30 && p <= 37) {
            s.pen.foreground = static_cast<uint8_t>(p - 30);
        } else if (p == 39) {
            s.pen.foreground = 7;
        } else if (p >= 40 && p <= 47) {
            s.pen.background = static_cast<uint8_t>(p - 40);
        } else if (p == 49) {
            s.pen.background = 0;
        } else if (p >= 90 && p <= 97) {
            // Bright foregrounds of later tools: the same as bold on the PC.
            s.pen.foreground = static_cast<uint8_t>(p - 90);
            s.pen.bold = true;
        } else if (p == 38 || p == 48) {
            // 256-colour and RGB colours: skip their arguments, which would
            // otherwise read as attributes of their own (5 as blink).
            if (i + 1 < count && parameters[i + 1] == 5)
                i = static_cast<uint16_t>(i + 2);
            else if (i + 1 < count && parameters[i + 1] == 2)
                i = static_cast<uint16_t>(i + 4);
        } else if (p >= 100 && p <= 107) {
            // A bright background is the attribute's top bit, as with blink.
            s.pen.background = static_cast<uint8_t>(p - 100);
            s.pen.blink = true;
        }
        // Everything else (faint, italics, 256 colours...) has no PC form.
    }
}

// A missing or zero parameter means 1, as cursor moves expect. Erasing reads its parameter
// directly, because 0 is a choice of its own there.
uint16_t Count(const uint16_t* parameters, uint16_t count, uint16_t index) {
    if (index >= count || parameters[index] == 0) return 1;
    return parameters[index];
}

void Control(State& s, uint8_t final, bool privateMode, const uint16_t* parameters,
             uint16_t count) {
    if (privateMode) return;  // modes such as ?7h (wrap) or =13h change nothing here
    uint16_t n = Count(parameters, count, 0);
    switch (final) {
        case 'A':
            // A cursor below the canvas is first put on the last row: with 25 rows, moving up 1
            // from row 25 gives row 23.
            if (s.row > LastRow(s)) s.row = LastRow(s);
            s.row = n > s.row ? 0 : static_cast<uint16_t>(s.row - n);
            break;
        case 'B':
            s.row = static_cast<uint16_t>(s.row + n > LastRow(s) ? LastRow(s) : s.row + n);
            break;
        case 'C':
            s.column =
                static_cast<uint16_t>(s.column + n > LastColumn(s) ? LastColumn(s) : s.column + n);
            break;
        case 'D':
            s.column = n > s.column ? 0 : static_cast<uint16_t>(s.column - n);
            break;
        case 'H':
        case 'f': {
            uint16_t row = Count(parameters, count, 0);
            uint16_t column = Count(parameters, count, 1);
            // Positions in the sequence count from 1, so they are capped to the canvas size before
            // the 1 is taken off.
            s.row = static_cast<uint16_t>((row > s.canvas->rows ? s.canvas->rows : row) - 1);
            s.column = static_cast<uint16_t>(
                (column > s.canvas->columns ? s.canvas->columns : column) - 1);
            break;
        }
        case 'J':
            EraseDisplay(s, count > 0 ? parameters[0] : 0);
            break;
        case 'K':
            EraseLine(s, count > 0 ? parameters[0] : 0);
            break;
        case 'm':
            SelectGraphics(s, parameters, count);
            break;
        case 's':
            s.savedRow = s.row;
            s.savedColumn = s.column;
            break;
        case 'u':
            s.row = s.savedRow;
            s.column = s.savedColumn;
            break;
        default:
            break;  // other sequences draw nothing
    }
}

// Reads a control sequence whose ESC [ stands before data[at]; returns the
// offset behind it. A sequence cut off by the end of the art is dropped.
size_t ControlSequence(State& s, const uint8_t* data, size_t size, size_t at) {
    uint16_t parameters[kMaxParameters];
    uint16_t count = 0;
    bool digits = false;
    bool privateMode = false;
    uint16_t value = 0;
    while (at < size) {
        uint8_t c = data[at++];
        if (c >= '0' && c <= '9') {
            value = static_cast<uint16_t>(value * 10 + (c - '0'));
            if (value > kParameterLimit) value = kParameterLimit;
            digits = true;
        } else if (c == ';') {
            if (count < kMaxParameters) parameters[count++] = value;
            value = 0;
            digits = true;  // an empty parameter before ';' still counts (as 0)
        } else if (c == '?' || c == '=' || c == '>' || c == '<') {
            privateMode = true;
        } else if (c >= 0x20 && c <= 0x2F) {
            // intermediate bytes: no sequence of ours uses them
        } else if (c >= 0x40 && c <= 0x7E) {
            // The last parameter has no ';' behind it and is stored here. "5;" gives 5 and 0, ";5"
            // gives 0 and 5, and no parameters at all leave `count` at 0, which SelectGraphics
            // takes as a reset. Those beyond kMaxParameters are dropped.
            if (digits && count < kMaxParameters) parameters[count++] = value;
            Control(s, c, privateMode, parameters, count);
            return at;
        } else {
            // Hands the byte back, so that a line feed, an ESC or the end-of-file byte inside a
            // broken sequence still has its usual effect in Decode.
            return at - 1;  // not a control sequence after all: draw from here
        }
    }
    return at;
}

}  // namespace

Result Decode(const uint8_t* data, size_t size, Canvas& canvas) {
    State s{};
    s.canvas = &canvas;
    ResetPen(s.pen);
    // Cells that the art never reaches must hold a blank, so `cells` needs room for rows * columns
    // * 2 bytes.
    for (size_t i = 0; i < static_cast<size_t>(canvas.rows) * canvas.columns; ++i) {
        canvas.cells[i * 2] = ' ';
        canvas.cells[i * 2 + 1] = kDefaultAttribute;
    }
    Result result{Stop::kEnd, 0, 0, 0, 0};
    size_t at = 0;
    while (at < size) {
        uint8_t c = data[at];
        if (c == kEndOfFile) break;
        if (c == kEsc) {
            if (at + 1 < size && data[at + 1] == '[') {
                at = ControlSequence(s, data, size, at + 2);
            } else {
                ++at;  // a lone ESC means nothing
            }
            continue;
        }
        ++at;
        if (c == '\r') {
            s.column = 0;
        } else if (c == '\n') {
            // Art written on Unix ends its lines with LF alone.
            s.column = 0;
            NextRow(s);
        } else if (c == '\t') {
            // Goes to the next multiple of 8: column 3 to 8, column 8 to 16. On 80 columns, 79
            // gives 80 and wraps.
            s.column = static_cast<uint16_t>((s.column / 8 + 1) * 8);
            if (s.column >= canvas.columns) {
                s.column = 0;
                NextRow(s);
            }
        } else {
            // Checked before writing, so no cell past the canvas is touched. `at` has already
            // moved on, hence the 1 taken off to name the byte that did not fit.
            if (s.row >= canvas.rows) {
                result.stop = Stop::kOverflow;
                result.offset = at - 1;
                result.row = s.row;
                result.column = s.column;
                break;
            }
            uint8_t* cell =
                canvas.cells + (static_cast<size_t>(s.row) * canvas.columns + s.column) * 2;
            cell[0] = c;
            cell[1] = Attribute(s.pen);
            if (s.row + 1 > s.rowsUsed) s.rowsUsed = static_cast<uint16_t>(s.row + 1);
            // The wrap comes as soon as the last column is filled, so a full line needs no line
            // break, and one that follows it moves down another row.
            if (++s.column >= canvas.columns) {
                s.column = 0;
                NextRow(s);
            }
        }
    }
    result.rowsUsed = s.rowsUsed;
    return result;
}

// Without a record the whole input counts as art and `present` stays false. The record is looked
// for at the very end of the data, so nothing may follow it.
Sauce ReadSauce(const uint8_t* data, size_t size) {
    Sauce sauce{};
    sauce.artBytes = size;
    if (size < kSauceBytes) return sauce;
    const uint8_t* record = data + size - kSauceBytes;
    const char kId[7] = {'S', 'A', 'U', 'C', 'E', '0', '0'};
    for (int i = 0; i < 7; ++i) {
        if (record[i] != static_cast<uint8_t>(kId[i])) return sauce;
    }
    sauce.present = true;
    sauce.dataType = record[94];
    sauce.fileType = record[95];
    sauce.width = static_cast<uint16_t>(record[96] | record[97] << 8);
    sauce.height = static_cast<uint16_t>(record[98] | record[99] << 8);
    sauce.flags = record[105];
    size_t start = size - kSauceBytes;
    // The comment block is a 5-byte "COMNT" mark and 64 bytes a line: 2 lines take 133 bytes. It
    // is cut off only when it fits before the record and the mark is there.
    size_t comments = static_cast<size_t>(record[104]) * 64 + 5;
    if (record[104] != 0 && start >= comments) {
        const uint8_t* block = data + start - comments;
        if (block[0] == 'C' && block[1] == 'O' && block[2] == 'M' && block[3] == 'N' &&
            block[4] == 'T')
            start -= comments;
    }
    // One end-of-file byte between the art and its record is left out of the art as well.
    if (start > 0 && data[start - 1] == kEndOfFile) --start;
    sauce.artBytes = start;
    return sauce;
}

}  // namespace ansi_art
