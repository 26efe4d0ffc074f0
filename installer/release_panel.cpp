#include "installer/release_panel.h"

#include "installer/package.h"
#include "platform/console.h"
#include "textui/screen_helpers.h"

namespace {

void WriteAt(uint8_t row, const char* label, const ShortString& value) {
    ShortString line;
    AssignText(line, label);
    AppendText(line, value);
    MoveCursor(47, row);
    WriteText(line);
}

}  // namespace

void ShowReleasePanel() {
    // The name is stored with every code raised by one and padded with code
    // 1, so it never shows as plain text in the executable.
    ShortString releaser;
    StoredReleaserName(releaser);
    for (uint8_t i = 0; i < releaser.length; ++i) --releaser.text[i];
    while (releaser.length > 0 && LastChar(releaser) == 0) DropLast(releaser);

    ShowLamp(60, 10, 28, 0);
    SetForeground(7);
    SetBackground(0);
    WriteAt(14, "releaser: ", releaser);
    ShortString value;
    ReleaseDate(value);
    WriteAt(15, "date: ", value);
    ReleaseTime(value);
    WriteAt(16, "time: ", value);
    MoveCursor(47, 18);
    WriteText("hit a key to start unpacking...");

    // Any key starts; an extended key's second code stays pending.
    while (!KeyAvailable()) {
    }
    GetKey();

    SetColours(15, 0);
    MoveCursor(38, 7);
    WriteText("progress      ");
    MoveCursor(37, 8);
    for (uint8_t i = 0; i < 43; ++i) WriteChar(' ');
    ShowLamp(60, 10, 12, 0);
}
