// Host-only entry points of the console, for tests and tools. Nothing in
// installer/ or textui/ may include this.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/terminal/colour_tier.h"
#include "platform/terminal/vga_console.h"

// Starts the console without a terminal: the text buffer, DAC, cursor and
// keyboard work in memory and nothing is drawn. Keys come from PushInput.
void StartConsoleHeadless();

// Feeds terminal input bytes to the key decoder as if the terminal had sent
// them (headless console only). A lone Esc at the end of the bytes counts as
// the Esc key.
void PushInput(const char* bytes, size_t count);

// The cursor scan lines, for tests; the current attribute is
// CurrentAttribute (platform/terminal/vga_console.h).
uint8_t CursorStartLine();
uint8_t CursorEndLine();

// The colour tier the terminal console chose at start.
ColourTier ConsoleColourTier();
