// The console's text written in line with the terminal's own output, at
// its cursor and without clearing, as a DOS program writes under the prompt,
// until the first whole-screen change (platform/host/console.cpp). The
// writes come as the model's mirror (platform/terminal/vga_console.h); what
// is queued goes out with the next frame.
#pragma once

#include <stdint.h>

#include "platform/terminal/colour_tier.h"

// A fresh start: written in line from now on when `inLine` (on a
// terminal), with nothing queued and the terminal's pen not known.
void StartInline(bool inLine);
// Nothing more is written in line: the whole screen is taken, or the
// console is off.
void EndInline();
bool WritingInline();

// How the pen is written: the colour tier, whether blinking shows, and the
// attribute of the terminal's own text, which the default pen stands for.
void SetInlineColours(ColourTier tier, bool blinks);
void SetInlineStartAttribute(uint8_t attribute);

// Sends what is queued; true when bytes went out.
bool SendInline();

// The terminal's pen and cursor are its defaults again (a child program
// ran): the next glyph sets the pen, and the cursor's look goes again.
void InlineTerminalReset();
