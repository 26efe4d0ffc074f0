#include "tests/dos/console_script.h"

#include "platform/console.h"

namespace {

// A picture with every character and attribute somewhere in it.
void CopyPattern() {
    static uint8_t image[kTextBufferBytes];
    for (uint16_t i = 0; i < kTextBufferBytes; i += 2) {
        image[i] = static_cast<uint8_t>(i / 2);
        image[i + 1] = static_cast<uint8_t>(i / 2 * 7);
    }
    CopyToTextBuffer(image);
}

}  // namespace

void WriteAcrossScreen() {
    SetForeground(7);
    SetBackground(0);
    ClearScreen();
    CopyPattern();
    // Off-screen positions leave the cursor alone.
    MoveCursor(3, 2);
    MoveCursor(0, 5);
    MoveCursor(81, 5);
    MoveCursor(5, 0);
    MoveCursor(5, 26);
    WriteText("at 3,2");
    // Blink from colour 28; each call changes only its own bits.
    SetForeground(28);
    SetBackground(1);
    MoveCursor(77, 3);
    WriteText("wraps on");  // past column 80 into row 4
    SetBackground(7);
    WriteChar(254);
    SetForeground(9);
    WriteLineEnd();
    WriteText("next line");
    // Column 80 of row 25 scrolls, the new row blank in the current colours.
    SetForeground(15);
    SetBackground(4);
    MoveCursor(79, 25);
    WriteText("YZ");
    WriteText("after the scroll");
    WriteLineEnd();  // scrolls once more
    WriteChar('!');
    // Every glyph written as text, controls included.
    SetForeground(14);
    SetBackground(2);
    MoveCursor(1, 10);
    for (uint16_t c = 0; c < 256; ++c) WriteChar(static_cast<uint8_t>(c));
}

void ClearAndWrite() {
    SetForeground(0);
    SetBackground(6);
    MoveCursor(1, 20);
    ClearScreen();
    WriteText("cleared");
    MoveCursor(40, 12);
    SetForeground(21);
    WriteText("blinking magenta on brown");
}
