/*
 * Brings a terminal into line with the VGA text screen by sending only what differs from the
 * Frame, the record of what the terminal now holds: cells, pen, position, palette and cursor.
 * RenderScreen sends palette changes first, clears the terminal if the record cannot be used, then
 * walks the changed rows and places the cursor last. The helpers that send a pen or a move update
 * the Frame in the same step, because the next choice of bytes rests on it. After anything else
 * has written to the terminal, ForgetFrame must come before the next RenderScreen. InlinePen
 * stands apart and uses no Frame.
 */
#include "platform/terminal/renderer.h"

#include <stdlib.h>

#include "platform/terminal/cp437.h"

namespace {

// The terminal's default colour after SGR 0: equal to no 24-bit colour.
constexpr uint32_t kDefaultColour = 0x01000000;
// Never sent (00h goes out as a blank), so a forgotten cell differs from any.
constexpr uint8_t kUnknownGlyph = 0x00;

struct Output {
    char* bytes;
    size_t length;
    size_t cap;
};

// Takes a length so that it can send a NUL, which the other form takes for the end. Both stop
// silently at the cap while the Frame is updated regardless, so the buffer must have room for the
// whole output.
void Put(Output& out, const char* text, size_t n) {
    for (size_t i = 0; i < n && out.length < out.cap; ++i) out.bytes[out.length++] = text[i];
}

void Put(Output& out, const char* text) {
    while (*text != '\0' && out.length < out.cap) out.bytes[out.length++] = *text++;
}

void PutNumber(Output& out, uint32_t value) {
    // Ten digits hold the largest 32-bit value. They are made last first, 120 as 0, 2, 1, and sent
    // backwards; the do loop gives 0 its one digit.
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0 && out.length < out.cap) out.bytes[out.length++] = digits[--n];
}

void PutRgb(Output& out, const char* prefix, uint32_t rgb) {
    Put(out, prefix);
    // The top part is not masked, so `rgb` must fit in 24 bits.
    PutNumber(out, rgb >> 16);
    Put(out, ";");
    PutNumber(out, (rgb >> 8) & 0xFF);
    Put(out, ";");
    PutNumber(out, rgb & 0xFF);
}

// A colour as the tier sends it, for the foreground or the background.
void PutColour(Output& out, ColourTier tier, uint32_t value, bool background) {
    switch (tier) {
        case ColourTier::kDirect:
            PutRgb(out, background ? "48;2;" : "38;2;", value);
            return;
        case ColourTier::k256:
            Put(out, background ? "48;5;" : "38;5;");
            PutNumber(out, value);
            return;
        case ColourTier::k8:
            if (!background) {
                // Bold stands for brightness, so a normal colour has to switch it off again: 12
                // gives 1;34 and 4 gives 22;34.
                Put(out, value >= 8 ? "1;3" : "22;3");
                PutNumber(out, value & 7);
                return;
            }
            break;
        case ColourTier::kPalette:
        case ColourTier::kLinuxPalette:
        case ColourTier::k16:
            break;
    }
    if (background) {
        PutNumber(out, 40 + (value & 7));
    } else {
        // The bright half has a range of its own: 12 gives 94, 4 gives 34.
        PutNumber(out, value >= 8 ? 90 + (value & 7) : 30 + value);
    }
}

void PutHex2(Output& out, uint32_t value) {
    static const char kDigits[] = "0123456789abcdef";
    // Only the low byte counts, so callers may pass a shifted colour unmasked: AA5500h shifted by
    // 8 is AA55h and gives 55.
    char digits[2] = {kDigits[(value >> 4) & 0xF], kDigits[value & 0xF]};
    Put(out, digits, 2);
}

// Sets the terminal's palette entry `ansi` to `rgb`.
void PutPaletteEntry(Output& out, ColourTier tier, uint8_t ansi, uint32_t rgb) {
    if (tier == ColourTier::kLinuxPalette) {
        // This form has no terminator: the console takes exactly seven hex digits, one for the
        // entry and six for the colour, so none may be left out.
        Put(out, "\x1b]P");
        static const char kDigits[] = "0123456789abcdef";
        Put(out, &kDigits[ansi & 0xF], 1);
        PutHex2(out, rgb >> 16);
        PutHex2(out, rgb >> 8);
        PutHex2(out, rgb);
        return;
    }
    Put(out, "\x1b]4;");
    PutNumber(out, ansi);
    Put(out, ";rgb:");
    PutHex2(out, rgb >> 16);
    Put(out, "/");
    PutHex2(out, rgb >> 8);
    Put(out, "/");
    PutHex2(out, rgb);
    // BEL ends the OSC string.
    Put(out, "\x07");
}

bool IsPaletteTier(ColourTier tier) {
    return tier == ColourTier::kPalette || tier == ColourTier::kLinuxPalette;
}

// The 16 tier's cut: a colour is shown while it keeps at least half of the
// brightness its entry has in mode 3.
bool Lit(const VgaState& vga, uint8_t colour) {
    uint8_t entry = kAttributePalette[colour & 0x0F];
    uint8_t now = 0, full = 0;
    for (int c = 0; c < 3; ++c) {
        if (vga.dac[entry][c] > now) now = vga.dac[entry][c];
        uint8_t mode3 = Mode3DacValue(entry, c);
        if (mode3 > full) full = mode3;
    }
    // Brightness is the strongest of the three components. Where the full value is 42, 21 is still
    // shown and 20 is not. Black compares 0 with 0 and counts as lit, which changes nothing, as
    // its number is 0 either way.
    return 2 * now >= full;
}

bool IsBlank(uint8_t glyph) {
    // FFh is the no-break space, as empty as 20h.
    return glyph == 0x00 || glyph == 0x20 || glyph == 0xFF;
}
bool IsFullBlock(uint8_t glyph) {
    return glyph == 0xDB;
}

// What a cell ought to show, with colours already in the tier's own values, so that it compares
// directly with a FrameCell or the pen.
struct Look {
    uint8_t glyph;
    uint32_t fg;
    uint32_t bg;
    bool blink;
    bool strict;  // under the cursor every colour shows: the cursor is drawn in them
};

// A blank has no foreground to see, so a change of it, or of blink, costs no bytes; a full block
// likewise hides its background.
bool FgVisible(const Look& look) {
    return look.strict || !IsBlank(look.glyph);
}
bool BgVisible(const Look& look) {
    return look.strict || !IsFullBlock(look.glyph);
}

// Compares only what can be seen: a space going from white on blue to red on blue already shows
// right and is not sent again.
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

// Sends one SGR sequence with just the parts that must change. An unknown pen gets all three
// parts, visible or not, so that it is wholly known afterwards. Otherwise a colour that the glyph
// hides stays as it was, and the pen may then differ from `look`.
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
        PutColour(out, frame.tier, look.fg, false);
        frame.penFg = look.fg;
        separator = ";";
    }
    if (bg) {
        Put(out, separator);
        PutColour(out, frame.tier, look.bg, true);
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
    if (frame.positionKnown && frame.row == row) {
        if (frame.col == col) return;
        if (col > frame.col) {
            // From column 5 to 6 this sends ESC [ C, from 5 to 9 ESC [ 4 C.
            uint16_t n = static_cast<uint16_t>(col - frame.col);
            Put(out, "\x1b[");
            if (n > 1) PutNumber(out, n);
            Put(out, "C");
            frame.col = col;
            return;
        }
    }
    Put(out, "\x1b[");
    // Parameters that equal the default of 1 are left out where possible: the top left corner is
    // ESC [ H, the start of row 5 is ESC [ 5 H.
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
    // The pen's colours and not those of `look`: SetPen may have left a hidden colour alone, and
    // the cell must record what the terminal really holds, or a later glyph there could be thought
    // right with a wrong colour.
    cell.fg = frame.penFg;
    cell.bg = frame.penBg;
    cell.blink = frame.penBlink;
    // With autowrap off the cursor stays on the last column.
    if (frame.col < frame.cols) ++frame.col;
}

Look LookOf(const VgaState& vga, const Frame& frame, const uint32_t* colours, uint16_t index,
            int cursorIndex) {
    // The attribute follows its character. 9Eh means foreground 14, background 1 and blink.
    uint8_t attribute = vga.text[index * 2 + 1];
    Look look;
    // 00h becomes a blank here, which keeps kUnknownGlyph free to mean a cell whose content is not
    // known.
    look.glyph = vga.text[index * 2] == 0x00 ? 0x20 : vga.text[index * 2];
    look.fg = colours[attribute & 0x0F];
    look.bg = colours[(attribute >> 4) & 0x07];
    look.blink = (attribute & 0x80) != 0 && frame.blinks;
    look.strict = index == cursorIndex;
    return look;
}

// Short unchanged stretches between changed cells are cheaper rewritten
// than skipped, when the pen already suits them.
constexpr uint16_t kGapRewriteMax = 3;

// Tries to reach `toCol` by writing the cells in between again. On false nothing has been sent and
// the caller must move instead, which is why all cells are tested before the first is written.
bool RewriteGap(const VgaState& vga, const uint32_t* colours, Frame& frame, uint16_t rowIndex,
                uint16_t toCol, int cursorIndex, Output& out) {
    // Works only from a known position to the left in the same row.
    if (!frame.positionKnown || frame.row != rowIndex + 1 || toCol <= frame.col) return false;
    uint16_t gap = static_cast<uint16_t>(toCol - frame.col);
    if (gap > kGapRewriteMax) return false;
    size_t bytes = 0;
    for (uint16_t c = frame.col; c < toCol; ++c) {
        Look look = LookOf(vga, frame, colours,
                           static_cast<uint16_t>(rowIndex * kScreenColumns + c - 1), cursorIndex);
        if (!PenFits(frame, look)) return false;
        char glyph[4];
        bytes += GlyphBytes(look.glyph, glyph);
    }
    // Three ASCII characters take 3 bytes against 4 for the jump and are rewritten; two
    // line-drawing characters take 6 and are jumped over.
    if (bytes >= (gap > 1 ? 4u : 3u)) return false;  // the length of ESC [ n C
    for (uint16_t c = frame.col; c < toCol;) {
        uint16_t index = static_cast<uint16_t>(rowIndex * kScreenColumns + c - 1);
        WriteCell(frame, frame.cells[index], LookOf(vga, frame, colours, index, cursorIndex), out);
        // WriteCell has moved the position on. It cannot stall at the last column, as `toCol` is
        // itself a column of the terminal.
        c = frame.col;
    }
    return true;
}

}  // namespace

uint8_t AnsiColour(uint8_t colour) {
    // The PC counts blue as 1 and red as 4, ANSI the other way round, so bits 0 and 2 trade places
    // while green and brightness stay: 1 becomes 4 and 12 becomes 9.
    return static_cast<uint8_t>((colour & 0x0A) | ((colour & 1) << 2) | ((colour >> 2) & 1));
}

uint8_t Nearest256(uint32_t rgb) {
    static const uint8_t kCube[6] = {0, 95, 135, 175, 215, 255};
    int r = static_cast<int>(rgb >> 16), g = static_cast<int>((rgb >> 8) & 0xFF),
        b = static_cast<int>(rgb & 0xFF);
    auto level = [](int v) {
        int best = 0;
        for (int i = 1; i < 6; ++i) {
            // A tie keeps the darker level: 115 lies midway between 95 and 135 and gives 95.
            if (abs(kCube[i] - v) < abs(kCube[best] - v)) best = i;
        }
        return best;
    };
    int cr = level(r), cg = level(g), cb = level(b);
    auto distance = [r, g, b](int x, int y, int z) {
        return (x - r) * (x - r) + (y - g) * (y - g) + (z - b) * (z - b);
    };
    // The cube starts at 16, and choosing each component by itself gives its nearest entry, as the
    // squared distance is a plain sum. AA5500h is 170, 85, 0, which gives levels 3, 1, 0 and so 16
    // + 108 + 6 = 130.
    int best = 16 + 36 * cr + 6 * cg + cb;
    int bestDistance = distance(kCube[cr], kCube[cg], kCube[cb]);
    for (int i = 0; i < 24; ++i) {
        int grey = 8 + 10 * i;
        int d = distance(grey, grey, grey);
        // A grey wins only when strictly nearer: 555555h is 300 from the cube's 95, 95, 95 but 27
        // from grey 88, so it gives 240.
        if (d < bestDistance) {
            best = 232 + i;
            bestDistance = d;
        }
    }
    return static_cast<uint8_t>(best);
}

uint32_t TierColour(const VgaState& vga, uint8_t colour, ColourTier tier) {
    switch (tier) {
        case ColourTier::kDirect:
            return TextColourRgb(vga, colour);
        case ColourTier::k256:
            return Nearest256(TextColourRgb(vga, colour));
        case ColourTier::k16:
        case ColourTier::k8:
            // A colour faded below the cut goes to black, since these tiers cannot show shades
            // between.
            return Lit(vga, colour) ? AnsiColour(colour) : 0;
        case ColourTier::kPalette:
        case ColourTier::kLinuxPalette:
            break;
    }
    // The number does not depend on the DAC: a fade changes only the palette entries, and no cell
    // has to be written again.
    return AnsiColour(colour);
}

// The stored cells and colours need no wiping: once these marks are down, RenderScreen clears the
// terminal and sends every palette entry anew. The tier and the blink setting are kept.
void ForgetFrame(Frame& frame) {
    frame.paletteKnown = false;
    frame.drawn = false;
    frame.penKnown = false;
    frame.positionKnown = false;
    frame.look = CursorLook::kUnknown;
}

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
    // No terminator is written. The longest text is 11 bytes, and kUnknown gives none.
    while (text[n] != '\0') {
        out[n] = text[n];
        ++n;
    }
    return n;
}

size_t RenderScreen(const VgaState& vga, uint16_t rows, uint16_t cols, Frame& frame, char* out,
                    size_t cap, uint32_t changedRows) {
    Output output{out, 0, cap < kRenderBytesMax ? cap : kRenderBytesMax};
    uint32_t colours[16];
    // Worked out once for each call, so that a cell costs only a lookup.
    for (uint8_t c = 0; c < 16; ++c) colours[c] = TierColour(vga, c, frame.tier);
    bool paletteSet = false;
    if (IsPaletteTier(frame.tier)) {
        for (uint8_t c = 0; c < 16; ++c) {
            uint8_t ansi = AnsiColour(c);
            uint32_t rgb = TextColourRgb(vga, c);
            // Entries are kept under their ANSI number, the one the terminal knows them by.
            if (frame.paletteKnown && frame.palette[ansi] == rgb) continue;
            PutPaletteEntry(output, frame.tier, ansi, rgb);
            frame.palette[ansi] = rgb;
            paletteSet = true;
        }
        frame.paletteKnown = true;
    }

    if (!frame.drawn || frame.rows != rows || frame.cols != cols) {
        // The attributes are reset before the erase, because many terminals fill erased cells with
        // the current background.
        Put(output, "\x1b[0m\x1b[H\x1b[2J");
        frame.penKnown = true;
        // This matches no colour of any tier, so the first visible use of either colour sends it.
        frame.penFg = frame.penBg = kDefaultColour;
        frame.penBlink = false;
        frame.positionKnown = true;
        frame.row = frame.col = 1;
        // No look has this glyph, so every cell within the shown area is drawn, whatever it held
        // before.
        for (FrameCell& cell : frame.cells) cell.glyph = kUnknownGlyph;
        frame.rows = rows;
        frame.cols = cols;
        frame.drawn = true;
        // The caller's mask speaks of changes since the last drawing, which the erase has just
        // undone.
        changedRows = kAllRows;
    }

    // A smaller terminal shows the top left part of the screen; on a larger one the rest stays as
    // erased.
    uint16_t shownRows = rows < kScreenRows ? rows : kScreenRows;
    uint16_t shownCols = cols < kScreenColumns ? cols : kScreenColumns;
    bool cursorShown = CursorShown(vga) && vga.cursorRow <= shownRows &&
                       vga.cursorColumn <= shownCols && vga.cursorRow >= 1 && vga.cursorColumn >= 1;
    // The model counts the cursor from 1 and the cells from 0: with 80 columns, row 3, column 5 is
    // cell 164. Without a visible cursor, -1 matches no cell.
    int cursorIndex =
        cursorShown ? (vga.cursorRow - 1) * kScreenColumns + vga.cursorColumn - 1 : -1;

    for (uint16_t r = 0; r < shownRows; ++r) {
        // A row whose bit is clear is not compared at all, so the caller must set the bit for any
        // change of its look, including one of colour alone.
        if ((changedRows & (1u << r)) == 0) continue;
        for (uint16_t c = 0; c < shownCols; ++c) {
            uint16_t index = static_cast<uint16_t>(r * kScreenColumns + c);
            Look look = LookOf(vga, frame, colours, index, cursorIndex);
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
        // Comes after the cells, since each one written moves the terminal's position.
        MoveTo(frame, vga.cursorRow, vga.cursorColumn, output);
    }
    if (look != frame.look) {
        char bytes[16];
        Put(output, bytes, CursorLookBytes(look, bytes));
        frame.look = look;
    }
    // xterm shows a palette change only once another byte follows it; a
    // NUL is one that changes nothing (a fill character, ignored).
    if (paletteSet && frame.tier == ColourTier::kPalette) Put(output, "\0", 1);
    return output.length;
}

size_t InlinePen(const VgaState& vga, uint8_t attribute, uint8_t startAttribute, char* out,
                 ColourTier tier, bool blinks) {
    // The longest form, blink with two 24-bit colours, takes 40 bytes, so the limit is not
    // reached.
    Output output{out, 0, 64};
    // The attribute the program started with stands for the user's own colours, which a plain
    // reset brings back.
    if (attribute == startAttribute) {
        Put(output, "\x1b[0m");
        return output.length;
    }
    // The terminal's palette is its user's until the whole screen is taken.
    if (IsPaletteTier(tier)) tier = ColourTier::k16;
    // Starting from a reset makes each pen complete in itself, so no earlier state has to be
    // known.
    Put(output, (attribute & 0x80) != 0 && blinks ? "\x1b[0;5;" : "\x1b[0;");
    PutColour(output, tier, TierColour(vga, attribute & 0x0F, tier), false);
    uint8_t background = (attribute >> 4) & 0x07;
    // A background equal to the starting one is not sent, which leaves the terminal's default in
    // place after the reset.
    if (background != ((startAttribute >> 4) & 0x07)) {
        Put(output, ";");
        PutColour(output, tier, TierColour(vga, background, tier), true);
    }
    Put(output, "m");
    return output.length;
}
