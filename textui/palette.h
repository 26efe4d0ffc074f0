// Palette fades over the VGA DAC, one step per vertical retrace. Whole-screen
// changes are made between FadeOut and FadeIn, while the screen is black;
// SavePalette comes immediately before every FadeOut.
#pragma once

#include <stdint.h>

// Reads DAC entries 0..255 into the saved palette (all zero until then).
void SavePalette();
// Entries 1..255 step down to black in 64 retrace-paced steps; entry 0 keeps
// its colour.
void FadeOut();
// Entries 0..255 step up towards the saved palette in 64 retrace-paced steps.
void FadeIn();

// Returns at the start of a vertical retrace.
void WaitRetrace();
void ReadDacEntry(uint8_t entry, uint8_t& red, uint8_t& green, uint8_t& blue);
void WriteDacEntry(uint8_t entry, uint8_t red, uint8_t green, uint8_t blue);
