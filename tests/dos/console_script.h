// Fixed runs of console calls, built into the dos probe and into the host
// tests alike, so that both platforms' text buffers can be compared cell
// for cell after each.
#pragma once

// A pattern copied in, then writes that wrap, scroll, blink and move.
void WriteAcrossScreen();
// A clear in the current colours, then a few writes.
void ClearAndWrite();
