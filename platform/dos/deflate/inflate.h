// Raw deflate decoding for the dos installer, whose compiler brings no
// library along: stored, fixed and dynamic blocks, taken in whatever pieces
// of input and output the caller has. The 32 KiB of history a stream may
// reach back into lies behind inflate_window.h, the code tables in the data
// segment.
#pragma once

#include <stdint.h>

// Forgets any stream begun before; the window must be open.
void StartInflate();

// The decoder seam's step (platform/payload_decoder.h): kDecodeMore,
// kDecodeEnd or kDecodeDamaged. A stream found damaged stays so.
uint8_t Inflate(const uint8_t* in, uint16_t inBytes, uint16_t& inUsed, uint8_t* out,
                uint16_t outCapacity, uint16_t& outMade);
