// Mirrors the VGA model onto a terminal: pure, from the model and what the
// terminal was last sent to the escape bytes that bring it up to date.
//
// Colours are resolved through the attribute palette and the DAC at output
// time and sent as 24-bit SGR colours, so a palette change repaints exactly
// the cells it changes and fades show. Only changed cells are sent, each run
// of equal colours after one SGR that changes only what differs. The blink
// bit is the terminal's blink; glyphs are CP437's pictures in UTF-8. The
// model sits at the terminal's top left, clipped to a smaller terminal.
//
// Whole-screen drawing assumes autowrap is off (the console turns it off
// with the alternate screen), so writing the last column never scrolls.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/host/vga_model.h"

// A cell as the terminal shows it. Where a colour cannot be seen (the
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
};

// Worst case of one render: every cell with a move, a full SGR and a
// three-byte glyph, plus the screen clear and the cursor.
constexpr size_t kRenderBytesMax = kScreenRows * kScreenColumns * 52 + 64;

// Forgets what the terminal shows; the next render draws the whole screen.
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
// to the start one stays the terminal's). Returns the length.
size_t InlinePen(const VgaState& vga, uint8_t attribute, uint8_t startAttribute, char* out);

// The escape that shows the model's cursor shape (DECSCUSR) or hides it.
size_t CursorLookBytes(CursorLook look, char* out);
