/*
 * Turns the difference between the VGA text buffer and the frame, a record of what the terminal
 * was last sent, into escape sequences. RenderScreen makes a Look of each cell in the flagged rows
 * and passes over those the frame already shows. For the others RewriteGap or MoveTo brings the
 * terminal to the cell, then WriteCell sets the pen and sends the glyph. The helpers update the
 * frame as they write, so a byte sent without its frame update makes later output wrong. InlinePen
 * stands apart and uses no frame.
 */
#include "platform/host/renderer.h"

#include "platform/host/cp437.h"

namespace {

// The terminal's default colour after SGR 0: equal to no 24-bit colour.
constexpr uint32_t kDefaultColour = 0x01000000;
// Never sent (00h goes out as a blank), so a forgotten cell differs from any.
constexpr uint8_t kUnknownGlyph = 0x00;

// Bytes beyond `cap` are dropped without a sign, while the frame still records them as sent. This
// is why RenderScreen needs room for its worst case.
struct Output {
    char* bytes;
    size_t length;
    size_t cap;
};

void Put(Output& out, const char* text, size_t n) {
    for (size_t i = 0; i < n && out.length < out.cap; ++i) out.bytes[out.length++] = text[i];
}

void Put(Output& out, const char* text) {
    while (*text != '\0' && out.length < out.cap) out.bytes[out.length++] = *text++;
}

// Digits come out lowest first and are sent in reverse. Ten places hold the largest 32-bit value,
// and the do-while gives "0" for zero.
void PutNumber(Output& out, uint32_t value) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0 && out.length < out.cap) out.bytes[out.length++] = digits[--n];
}

// Red is not masked, so the top byte of `rgb` must be zero: AA5500h gives "170;85;0" after the
// prefix.
void PutRgb(Output& out, const char* prefix, uint32_t rgb) {
    Put(out, prefix);
    PutNumber(out, rgb >> 16);
    Put(out, ";");
    PutNumber(out, (rgb >> 8) & 0xFF);
    Put(out, ";");
    PutNumber(out, rgb & 0xFF);
}

bool IsBlank(uint8_t glyph) {
    return glyph == 0x00 || glyph == 0x20 || glyph == 0xFF;
}
bool IsFullBlock(uint8_t glyph) {
    return glyph == 0xDB;
}

// What a cell of the model should look like, its colours already resolved to RGB. Cells and pen
// are compared with it, so a palette change shows up as an ordinary difference.
struct Look {
    uint8_t glyph;
    uint32_t fg;
    uint32_t bg;
    bool blink;
    bool strict;  // under the cursor every colour shows: the cursor is drawn in them
};

bool FgVisible(const Look& look) {
    return look.strict || !IsBlank(look.glyph);
}
bool BgVisible(const Look& look) {
    return look.strict || !IsFullBlock(look.glyph);
}

// Blink counts with the foreground. A blank whose attribute changes only in foreground or blink
// still shows right and is not sent again, unless the cursor is on it.
bool Shows(const FrameCell& cell, const Look& look) {
    if (cell.glyph != look.glyph) return false;
    if (FgVisible(look) && (cell.fg != look.fg || cell.blink != look.blink)) return false;
    if (BgVisible(look) && cell.bg != look.bg) return false;
    return true;
}

// True when the pen as it stands draws `look` right.
bool PenFits(const Frame& frame, const Look& look) {
    if (!frame.penKnown) return false;
    if (FgVisible(look) && (frame.penFg != look.fg || frame.penBlink != look.blink)) return false;
    if (BgVisible(look) && frame.penBg != look.bg) return false;
    return true;
}

// Sends one SGR holding just the parts that are both visible and different, or all three when the
// pen is unknown. A colour that cannot be seen keeps its old value in the pen, which may spare a
// later change: a blank between two red words does not interrupt the red.
void SetPen(Frame& frame, const Look& look, Output& out) {
    bool all = !frame.penKnown;
    bool fg = all || (FgVisible(look) && frame.penFg != look.fg);
    bool blink = all || (FgVisible(look) && frame.penBlink != look.blink);
    bool bg = all || (BgVisible(look) && frame.penBg != look.bg);
    if (!fg && !blink && !bg) return;
    Put(out, "\x1b[");
    const char* separator = "";
    if (blink) {
        Put(out, look.blink ? "5" : "25");
        frame.penBlink = look.blink;
        separator = ";";
    }
    if (fg) {
        Put(out, separator);
        PutRgb(out, "38;2;", look.fg);
        frame.penFg = look.fg;
        separator = ";";
    }
    if (bg) {
        Put(out, separator);
        PutRgb(out, "48;2;", look.bg);
        frame.penBg = look.bg;
    }
    Put(out, "m");
    frame.penKnown = true;
}

size_t GlyphBytes(uint8_t glyph, char* bytes) {
    return EncodeUtf8(Cp437Glyph(glyph), bytes);
}

void MoveTo(Frame& frame, uint16_t row, uint16_t col, Output& out) {
    if (frame.positionKnown && col == 1 && (row == frame.row || row == frame.row + 1)) {
        // The start of this row or the next: a carriage return and, for the
        // next, a line feed, which never scrolls here: no row below the
        // terminal's last is ever drawn.
        if (frame.col != 1) Put(out, "\r");
        if (row != frame.row) Put(out, "\n");
        frame.row = row;
        frame.col = 1;
        return;
    }
    // Only moves to the right are relative: column 5 to 6 is ESC [ C, 5 to 8 is ESC [ 3 C. A move
    // to the left falls through to the absolute form.
    if (frame.positionKnown && frame.row == row) {
        if (frame.col == col) return;
        if (col > frame.col) {
            uint16_t n = static_cast<uint16_t>(col - frame.col);
            Put(out, "\x1b[");
            if (n > 1) PutNumber(out, n);
            Put(out, "C");
            frame.col = col;
            return;
        }
    }
    // Omitted numbers count as 1, so the top left is ESC [ H and the start of row 5 is ESC [ 5 H.
    Put(out, "\x1b[");
    if (row != 1 || col != 1) {
        PutNumber(out, row);
        if (col != 1) {
            Put(out, ";");
            PutNumber(out, col);
        }
    }
    Put(out, "H");
    frame.row = row;
    frame.col = col;
    frame.positionKnown = true;
}

// Writes one cell at the terminal's position, which must be the cell's.
void WriteCell(Frame& frame, FrameCell& cell, const Look& look, Output& out) {
    SetPen(frame, look, out);
    char bytes[4];
    Put(out, bytes, GlyphBytes(look.glyph, bytes));
    cell.glyph = look.glyph;
    // The pen is recorded, not the look: under a blank, SetPen may have left another foreground,
    // and that is what the terminal holds. When the cursor comes to this cell, the strict
    // comparison finds the difference and sends the cell again.
    cell.fg = frame.penFg;
    cell.bg = frame.penBg;
    cell.blink = frame.penBlink;
    // With autowrap off the cursor stays on the last column.
    if (frame.col < frame.cols) ++frame.col;
}

// A cell is two bytes, character then attribute. Attribute 9Eh gives foreground 14, background 1
// and blink. A `cursorIndex` of -1 matches no cell.
Look LookOf(const VgaState& vga, const uint32_t* colours, uint16_t index, int cursorIndex) {
    uint8_t attribute = vga.text[index * 2 + 1];
    Look look;
    look.glyph = vga.text[index * 2] == 0x00 ? 0x20 : vga.text[index * 2];
    look.fg = colours[attribute & 0x0F];
    look.bg = colours[(attribute >> 4) & 0x07];
    look.blink = (attribute & 0x80) != 0;
    look.strict = index == cursorIndex;
    return look;
}

// Short unchanged stretches between changed cells are cheaper rewritten
// than skipped, when the pen already suits them.
constexpr uint16_t kGapRewriteMax = 3;

// Returns true with the terminal at `toCol`, or false with nothing written, and the caller then
// uses MoveTo. Two ASCII cells cost 2 bytes against 4 for the move and are rewritten; two
// three-byte glyphs cost 6 and are skipped.
bool RewriteGap(const VgaState& vga, const uint32_t* colours, Frame& frame, uint16_t rowIndex,
                uint16_t toCol, int cursorIndex, Output& out) {
    if (!frame.positionKnown || frame.row != rowIndex + 1 || toCol <= frame.col) return false;
    uint16_t gap = static_cast<uint16_t>(toCol - frame.col);
    if (gap > kGapRewriteMax) return false;
    size_t bytes = 0;
    for (uint16_t c = frame.col; c < toCol; ++c) {
        Look look = LookOf(vga, colours, static_cast<uint16_t>(rowIndex * kScreenColumns + c - 1),
                           cursorIndex);
        // The whole gap is checked before a byte goes out, since a colour change inside it would
        // cost more than the move saves.
        if (!PenFits(frame, look)) return false;
        char glyph[4];
        bytes += GlyphBytes(look.glyph, glyph);
    }
    if (bytes >= (gap > 1 ? 4u : 3u)) return false;  // the length of ESC [ n C
    for (uint16_t c = frame.col; c < toCol;) {
        uint16_t index = static_cast<uint16_t>(rowIndex * kScreenColumns + c - 1);
        WriteCell(frame, frame.cells[index], LookOf(vga, colours, index, cursorIndex), out);
        // WriteCell advances the column except on the terminal's last one. `toCol` is at most that
        // column, so the loop always gets on.
        c = frame.col;
    }
    return true;
}

}  // namespace

// The cells may stay as they are: RenderScreen resets them when it finds `drawn` false. The
// unknown look makes it send the cursor shape again.
void ForgetFrame(Frame& frame) {
    frame.drawn = false;
    frame.penKnown = false;
    frame.positionKnown = false;
    frame.look = CursorLook::kUnknown;
}

// Writes at most 11 bytes and no terminating NUL; kUnknown gives none.
size_t CursorLookBytes(CursorLook look, char* out) {
    const char* text = "";
    switch (look) {
        case CursorLook::kHidden:
            text = "\x1b[?25l";
            break;
        case CursorLook::kUnderline:
            text = "\x1b[?25h\x1b[3 q";  // blinking, as the hardware cursor does
            break;
        case CursorLook::kBlock:
            text = "\x1b[?25h\x1b[1 q";
            break;
        case CursorLook::kUnknown:
            break;
    }
    size_t n = 0;
    while (text[n] != '\0') {
        out[n] = text[n];
        ++n;
    }
    return n;
}

// The order matters: a redraw first makes the frame match a cleared terminal, then the cells are
// sent, and the cursor is placed last because writing cells moves it.
size_t RenderScreen(const VgaState& vga, uint16_t rows, uint16_t cols, Frame& frame, char* out,
                    size_t cap, uint32_t changedRows) {
    Output output{out, 0, cap < kRenderBytesMax ? cap : kRenderBytesMax};
    uint32_t colours[16];
    for (uint8_t c = 0; c < 16; ++c) colours[c] = TextColourRgb(vga, c);

    if (!frame.drawn || frame.rows != rows || frame.cols != cols) {
        Put(output, "\x1b[0m\x1b[H\x1b[2J");
        frame.penKnown = true;
        // After SGR 0 the pen is known but equals no real colour, so the first cell that shows a
        // colour sets it.
        frame.penFg = frame.penBg = kDefaultColour;
        frame.penBlink = false;
        frame.positionKnown = true;
        frame.row = frame.col = 1;
        // No look has this glyph, so each visible cell counts as changed. The mask is widened
        // below for the same reason: rows left out would stay cleared.
        for (FrameCell& cell : frame.cells) cell.glyph = kUnknownGlyph;
        frame.rows = rows;
        frame.cols = cols;
        frame.drawn = true;
        changedRows = kAllRows;
    }

    uint16_t shownRows = rows < kScreenRows ? rows : kScreenRows;
    uint16_t shownCols = cols < kScreenColumns ? cols : kScreenColumns;
    // A cursor outside the clipped area is hidden, as it has no place on this terminal.
    bool cursorShown = CursorShown(vga) && vga.cursorRow <= shownRows &&
                       vga.cursorColumn <= shownCols && vga.cursorRow >= 1 && vga.cursorColumn >= 1;
    int cursorIndex =
        cursorShown ? (vga.cursorRow - 1) * kScreenColumns + vga.cursorColumn - 1 : -1;

    for (uint16_t r = 0; r < shownRows; ++r) {
        // A row left out is not even compared, so a cell the cursor has moved onto gets its strict
        // check only if its row is flagged.
        if ((changedRows & (1u << r)) == 0) continue;
        for (uint16_t c = 0; c < shownCols; ++c) {
            uint16_t index = static_cast<uint16_t>(r * kScreenColumns + c);
            Look look = LookOf(vga, colours, index, cursorIndex);
            if (Shows(frame.cells[index], look)) continue;
            uint16_t col = static_cast<uint16_t>(c + 1);
            if (!RewriteGap(vga, colours, frame, r, col, cursorIndex, output)) {
                MoveTo(frame, static_cast<uint16_t>(r + 1), col, output);
            }
            WriteCell(frame, frame.cells[index], look, output);
        }
    }

    CursorLook look = CursorLook::kHidden;
    if (cursorShown) {
        look = CursorIsUnderline(vga) ? CursorLook::kUnderline : CursorLook::kBlock;
        MoveTo(frame, vga.cursorRow, vga.cursorColumn, output);
    }
    if (look != frame.look) {
        char bytes[16];
        Put(output, bytes, CursorLookBytes(look, bytes));
        frame.look = look;
    }
    return output.length;
}

// Starts from SGR 0 because no earlier pen is remembered here. With start attribute 07h, 0Eh sends
// only a foreground, its background 0 being the start one, while 1Eh sends both. The longest
// result is 40 bytes, within the 64 that `out` is taken to hold.
size_t InlinePen(const VgaState& vga, uint8_t attribute, uint8_t startAttribute, char* out) {
    Output output{out, 0, 64};
    if (attribute == startAttribute) {
        Put(output, "\x1b[0m");
        return output.length;
    }
    Put(output, (attribute & 0x80) != 0 ? "\x1b[0;5;" : "\x1b[0;");
    PutRgb(output, "38;2;", TextColourRgb(vga, attribute & 0x0F));
    uint8_t background = (attribute >> 4) & 0x07;
    if (background != ((startAttribute >> 4) & 0x07)) {
        PutRgb(output, ";48;2;", TextColourRgb(vga, background));
    }
    Put(output, "m");
    return output.length;
}
