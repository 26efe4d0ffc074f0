// Decoding a packed payload as separation copies it out. The method is
// the package block's; each target decodes the methods its releases use.
#pragma once

#include <stdint.h>

constexpr uint8_t kPackingNone = 0;
constexpr uint8_t kPackingZstd = 1;
constexpr uint8_t kPackingDeflate = 2;  // raw deflate (RFC 1951), no zlib or gzip wrapper
constexpr uint8_t kDecodeMore = 0;      // give more input, or call again for more output
constexpr uint8_t kDecodeEnd = 1;       // the stream ended; all its output was given
constexpr uint8_t kDecodeDamaged = 2;   // not a valid stream of the method
bool DecoderKnows(uint8_t method);
void StartDecoder(uint8_t method);
// Takes packed bytes from in[0..inBytes), writes decoded bytes into out[0..outCapacity);
// inUsed and outMade say how many. Called with inBytes 0 when the input is exhausted, so the
// decoder gives what it still holds. Never reads or writes outside the buffers, whatever the
// stream holds.
uint8_t DecodeStep(const uint8_t* in, uint16_t inBytes, uint16_t& inUsed, uint8_t* out,
                   uint16_t outCapacity, uint16_t& outMade);
