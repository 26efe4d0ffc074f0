// The seam of a stored release's dos installer, which carries no decoder:
// every byte of conventional memory it leaves free goes to the program it
// runs last. qempack links deflate/payload_decoder.cpp's in its place for a
// packed release; a packed payload that meets this one is refused as
// damaged before anything of it is installed.
#include "platform/payload_decoder.h"

bool DecoderKnows(uint8_t method) {
    return method == kPackingNone;
}

void StartDecoder(uint8_t) {}

uint8_t DecodeStep(const uint8_t*, uint16_t, uint16_t& inUsed, uint8_t*, uint16_t,
                   uint16_t& outMade) {
    inUsed = 0;
    outMade = 0;
    return kDecodeDamaged;
}
