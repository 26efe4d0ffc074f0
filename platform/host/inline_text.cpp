#include "platform/host/inline_text.h"

#include <stdio.h>
#include <string.h>

#include "platform/host/terminal.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/renderer.h"
#include "platform/terminal/vga_console.h"

namespace {

bool gInLine = false;
// Text written in line with the terminal, not yet sent.
char gInline[4096];
size_t gInlineLength = 0;
// The pen the terminal was last given, when it is known.
bool gInlinePenSet = false;
uint8_t gInlinePen = 0;
uint8_t gStartAttribute = 0x07;
ColourTier gTier = ColourTier::kDirect;
bool gBlinks = false;

void QueueInline(const char* bytes, size_t n) {
    if (gInlineLength + n > sizeof gInline) SendInline();
    memcpy(gInline + gInlineLength, bytes, n);
    gInlineLength += n;
}

void QueueInline(const char* text) {
    QueueInline(text, strlen(text));
}

void QueueInlineMove(int delta, char forward, char backward) {
    if (delta == 0) return;
    char bytes[16];
    int n = snprintf(bytes, sizeof bytes, "\x1b[%d%c", delta > 0 ? delta : -delta,
                     delta > 0 ? forward : backward);
    QueueInline(bytes, static_cast<size_t>(n));
}

void QueueInlineCursorLook() {
    VgaState& vga = ConsoleVga();
    CursorLook look = !CursorShown(vga)        ? CursorLook::kHidden
                      : CursorIsUnderline(vga) ? CursorLook::kUnderline
                                               : CursorLook::kBlock;
    char bytes[16];
    QueueInline(bytes, CursorLookBytes(look, bytes));
}

}  // namespace

void StartInline(bool inLine) {
    gInLine = inLine;
    gInlineLength = 0;
    gInlinePenSet = false;
}

void EndInline() {
    gInLine = false;
}

bool WritingInline() {
    return gInLine;
}

void SetInlineColours(ColourTier tier, bool blinks) {
    gTier = tier;
    gBlinks = blinks;
}

void SetInlineStartAttribute(uint8_t attribute) {
    gStartAttribute = attribute;
}

bool SendInline() {
    if (gInlineLength == 0) return false;
    size_t n = gInlineLength;
    gInlineLength = 0;
    if (!TerminalDrawable()) return false;
    WriteTerminal(gInline, n);
    return true;
}

void InlineTerminalReset() {
    if (!gInLine) return;
    // Nothing to redraw in line, but the pen and cursor are the terminal's
    // defaults again.
    gInlinePenSet = false;
    QueueInlineCursorLook();
}

void MirrorGlyph(uint8_t c, uint8_t attribute) {
    if (!gInLine) return;
    if (!gInlinePenSet || gInlinePen != attribute) {
        char pen[64];
        QueueInline(pen, InlinePen(ConsoleVga(), attribute, gStartAttribute, pen, gTier, gBlinks));
        gInlinePen = attribute;
        gInlinePenSet = true;
    }
    char glyph[4];
    QueueInline(glyph, EncodeUtf8(Cp437Glyph(c == 0 ? ' ' : c), glyph));
}

void MirrorCarriageReturn() {
    if (gInLine) QueueInline("\r");
}

void MirrorLineFeed() {
    if (gInLine) QueueInline("\n");
}

void MirrorCursorMove(int columns, int rows) {
    if (!gInLine) return;
    QueueInlineMove(rows, 'B', 'A');
    QueueInlineMove(columns, 'C', 'D');
}

void MirrorCursorShape() {
    if (gInLine) QueueInlineCursorLook();
}
