// Mirrors the VGA model onto a terminal: pure, from the model and what the
// terminal was last sent to the escape bytes that bring it up to date.
//
// Colours are resolved through the attribute palette and the DAC at output
// time, so a palette change repaints exactly the cells it changes and fades
// show. Only changed cells are sent, each run of equal colours after one SGR
// that changes only what differs. The blink bit is the terminal's blink
// (SGR 5), except on a terminal that shows SGR 5 as a bright background
// instead (the rxvt family): there a blinking cell stands steady in its
// colours, which is truer to it than a background it does not have. Glyphs
// are CP437's pictures in UTF-8. The model sits at the terminal's top
// left, clipped to a smaller terminal.
//
// How each colour tier (platform/terminal/colour_tier.h) shows text colour c
// (0..15; a background is 0..7), with rgb(c) the DAC entry that the
// attribute palette names for c, 6 bits widened to 8:
// - direct: SGR 38;2 / 48;2 of rgb(c).
// - palette: SGR 30-37, 90-97 / 40-47 of ANSI colour a(c), the VGA number
//   with its red and blue bits swapped; the terminal's palette entry a(c)
//   is set to rgb(c) (OSC 4, or OSC P on the Linux console) whenever it
//   differs from what was last set there. A fade step is then at most 16
//   palette sequences and no cell; a frame that set OSC 4 entries ends
//   with a NUL, since xterm shows a palette change only once another byte
//   follows it, and a NUL is a fill character that changes nothing. Entries are set only on the
//   whole screen: in line, the normal screen's own text would change colour too.
// - 256: SGR 38;5 / 48;5 of the entry of the 6x6x6 cube (16..231) or the
//   grey ramp (232..255) nearest to rgb(c) in squared distance; the 16
//   entries of the terminal's own palette are never used, since nothing
//   says what they hold. The 16 mode-3 colours land on 16 different entries.
// - 16: ANSI colour a(c) in the terminal's own palette, or black (0) while
//   rgb(c) is below half of the brightest component that c's entry has in
//   mode 3: a fade that cannot be shown becomes a cut at its middle step
//   (its pacing stays the retrace's, so a run keeps its time).
// - 8: as 16, with bold (SGR 1, else 22) for the bright foregrounds.
// In line (before the whole screen is taken) the palette tiers draw as 16.
//
// Whole-screen drawing assumes autowrap is off (the console turns it off
// with the alternate screen), so writing the last column never scrolls.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/terminal/colour_tier.h"
#include "platform/terminal/vga_model.h"

// A cell as the terminal shows it. Colours are as the tier sends them (an
// RGB value, a colour number). Where a colour cannot be seen (the
// foreground of a blank, the background of a full block) the frame keeps
// whatever the terminal got, and a change there is not sent.
struct FrameCell {
    uint32_t fg;
    uint32_t bg;
    uint8_t glyph;
    bool blink;
};

// Cursor shapes as sent.
enum class CursorLook : uint8_t { kUnknown, kHidden, kUnderline, kBlock };

struct Frame {
    FrameCell cells[kScreenRows * kScreenColumns];
    bool drawn;  // false: the terminal's content is unknown, draw it whole
    uint16_t rows, cols;
    // The terminal's pen and cursor as left by the last output.
    bool penKnown;
    uint32_t penFg, penBg;
    bool penBlink;
    bool positionKnown;
    uint16_t row, col;  // 1-based terminal position
    CursorLook look;
    // Set once for the terminal; ForgetFrame keeps them.
    ColourTier tier = ColourTier::kDirect;
    bool blinks = true;  // false: SGR 5 is never sent (see above)
    // The palette tiers: what the terminal's 16 entries were last set to.
    bool paletteKnown;
    uint32_t palette[16];
};

// Worst case of one render: every cell with a move, a full SGR and a
// three-byte glyph, plus the screen clear, the cursor and 16 palette entries.
constexpr size_t kRenderBytesMax = kScreenRows * kScreenColumns * 52 + 64 + 16 * 32;

// Forgets what the terminal shows (its palette too); the next render draws
// the whole screen.
void ForgetFrame(Frame& frame);

// Rows that may differ from the frame, bit 0 for row 1; rows outside the
// mask are taken to be as the frame has them.
constexpr uint32_t kAllRows = (1u << kScreenRows) - 1;

// Writes to `out` what brings a terminal of `rows` x `cols` from `frame` to
// the model, and updates `frame`. Returns the number of bytes, at most
// kRenderBytesMax (and `cap`, which should be at least that). A frame not
// drawn, or drawn for another size, is drawn whole whatever the mask.
size_t RenderScreen(const VgaState& vga, uint16_t rows, uint16_t cols, Frame& frame, char* out,
                    size_t cap, uint32_t changedRows = kAllRows);

// SGR for text written in line with the terminal's own output, before the
// whole screen is taken: the console's start attribute is the terminal's
// default colours, any other attribute its DAC colours (a background equal
// to the start one stays the terminal's), resolved as `tier` draws in line,
// blinking only where the terminal `blinks`.
// Returns the length.
size_t InlinePen(const VgaState& vga, uint8_t attribute, uint8_t startAttribute, char* out,
                 ColourTier tier = ColourTier::kDirect, bool blinks = true);

// The ANSI colour number of a VGA text colour: red and blue bits swapped.
uint8_t AnsiColour(uint8_t colour);
// The 256-colour entry nearest to an RGB value, from the cube and grey ramp.
uint8_t Nearest256(uint32_t rgb);
// A text colour's value as `tier` sends it (see above): an RGB value for
// direct, a colour number for the others.
uint32_t TierColour(const VgaState& vga, uint8_t colour, ColourTier tier);

// The escape that shows the model's cursor shape (DECSCUSR) or hides it.
size_t CursorLookBytes(CursorLook look, char* out);
