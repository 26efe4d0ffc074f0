// The console of the recording platform: the text buffer, cursor and
// current attribute in the adapter model (platform/terminal/vga_console.cpp),
// keys from the script. Nothing is shown as it is written: the recording
// takes the model at every retrace.
#include "platform/console.h"

#include "platform/recorder/recording.h"
#include "platform/terminal/vga_console.h"

void StartConsole() {
    TakeAttributeUnderCursor();
}

// A poll that finds no key lets a frame pass, as a real wait loop spends
// its time.
bool KeyAvailable() {
    if (KeyDue()) return true;
    NextTick();
    return KeyDue();
}

uint8_t GetKey() {
    return TakeKey();
}

// The recording has no Ctrl-Break, no frames of its own and no terminal to
// write in line with.
void BeginConsoleCall() {}
void EndConsoleCall() {}
void CheckConsoleBreak() {}
void TakeWholeScreen() {}
void MirrorGlyph(uint8_t, uint8_t) {}
void MirrorCarriageReturn() {}
void MirrorLineFeed() {}
void MirrorCursorMove(int, int) {}
void MirrorCursorShape() {}
