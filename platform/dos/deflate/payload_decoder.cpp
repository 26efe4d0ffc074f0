// The seam of a packed release's dos installer: raw deflate, the one
// packing whose decoder fits beside it in conventional memory. qempack links
// it in place of ../payload_decoder.cpp, so that a stored release does not
// carry it.
#include "platform/payload_decoder.h"

#include "platform/dos/deflate/inflate.h"
#include "platform/dos/deflate/inflate_window.h"
#include "platform/dos/dos_places.h"

namespace {

// kDecodeMore while a stream is being decoded; once it has ended or was
// found damaged, what every later step says. A step without a started
// stream finds nothing it could decode.
uint8_t outcome = kDecodeDamaged;

}  // namespace

bool DecoderKnows(uint8_t method) {
    return method == kPackingNone || method == kPackingDeflate;
}

void StartDecoder(uint8_t method) {
    outcome = kDecodeDamaged;
    if (method != kPackingDeflate) return;
    OpenWindow(kAtDecoderWindow);
    StartInflate();
    outcome = kDecodeMore;
}

uint8_t DecodeStep(const uint8_t* in, uint16_t inBytes, uint16_t& inUsed, uint8_t* out,
                   uint16_t outCapacity, uint16_t& outMade) {
    inUsed = 0;
    outMade = 0;
    if (outcome != kDecodeMore) return outcome;
    outcome = Inflate(in, inBytes, inUsed, out, outCapacity, outMade);
    // Once the stream is over its window is of no more use.
    if (outcome != kDecodeMore) CloseWindow();
    return outcome;
}
