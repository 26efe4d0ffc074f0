// Reads of the input status register (3DAh) over the 70 Hz retrace model,
// for a console that draws the model's frames itself: a poll that would
// see the same retrace bit as the read before it sleeps until the bit
// turns, so polling loops stay idle and each read sees one edge more.
#pragma once

#include <stdint.h>

// Whether a read at `now` would see the bit the read before it saw: the
// reader then sleeps until NextRetraceEdge(now), where it has turned.
bool RetraceUnchangedAt(uint64_t now);

// The status byte of a read, which the next read is measured against. On a
// screen someone sees, the bit at `now`, turned where it was unchanged (the
// reader has slept to the edge); with none, time runs one edge per read, so
// fades complete at once. Bit 0 (display disabled) is set during retrace as
// well.
uint8_t ReadInputStatus(bool shown, uint64_t now);
