#include "textui/screen_helpers.h"

#include "platform/console.h"

namespace {

// Start and end scan line of each cursor kind; a start with bit 5 set hides
// the cursor.
constexpr uint8_t kCursorLines[4][2] = {{0, 7}, {6, 7}, {32, 0}, {4, 7}};

}  // namespace

void SetCursorShape(uint8_t kind) {
    SetCursorLines(kCursorLines[kind & 3][0], kCursorLines[kind & 3][1]);
}

void ShowLamp(uint8_t column, uint8_t row, uint8_t foreground, uint8_t background) {
    MoveCursor(column, row);
    SetForeground(foreground);
    SetBackground(background);
    WriteChar(kLampGlyph);
}

void SetColours(uint8_t foreground, uint8_t background) {
    SetForeground(foreground);
    SetBackground(background);
}

void WriteHighlighted(const ShortString& text, int16_t colour) {
    uint8_t plain = static_cast<uint8_t>(colour);
    uint8_t bright = static_cast<uint8_t>(colour + 8);
    bool startsWord = true;
    SetForeground(plain);
    for (uint8_t i = 0; i < text.length; ++i) {
        uint8_t c = text.text[i];
        if (startsWord) {
            SetForeground(bright);
            startsWord = false;
        }
        // A blank is itself written in the colour it finds: bright after
        // another blank or at the start, plain after a letter.
        if (c == ' ') startsWord = true;
        WriteChar(c);
        if (!startsWord) SetForeground(plain);
    }
}

ShortString PadText(const ShortString& text, uint8_t fill, int16_t width) {
    if (width < 0) width = 0;
    if (width > 255) width = 255;
    ShortString result;
    AssignText(result, text, static_cast<uint8_t>(width));
    while (result.length < width) AppendChar(result, fill);
    return result;
}
