// The dos installer decodes no packed payload yet: a packed release for dos
// is refused as damaged before anything of it is installed.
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
