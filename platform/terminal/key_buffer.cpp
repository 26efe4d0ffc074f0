/*
 * Holds typed keys in a ring and gives them out a byte at a time, keeping the second byte of an
 * extended key aside between two calls of TakeKeyByte.
 */
#include "platform/terminal/key_buffer.h"

namespace {

uint16_t gKeys[kKeyBufferSize];
uint16_t gKeyHead = 0;
uint16_t gKeyCount = 0;
bool gScanPending = false;
uint8_t gPendingScan = 0;

}  // namespace

void ClearKeyBuffer() {
    gKeyHead = 0;
    gKeyCount = 0;
    gScanPending = false;
}

void BufferKey(uint16_t key) {
    if (gKeyCount == kKeyBufferSize) return;
    // The slot wraps round: with the head at 250 and 10 keys waiting, the next goes to slot 4.
    gKeys[(gKeyHead + gKeyCount) % kKeyBufferSize] = key;
    ++gKeyCount;
}

uint16_t KeysBuffered() {
    return gKeyCount;
}

bool KeyByteWaiting() {
    return gScanPending || gKeyCount > 0;
}

uint8_t TakeKeyByte() {
    if (gScanPending) {
        gScanPending = false;
        return gPendingScan;
    }
    uint16_t key = gKeys[gKeyHead];
    gKeyHead = static_cast<uint16_t>((gKeyHead + 1) % kKeyBufferSize);
    // An extended key leaves the count with its first byte, so KeysBuffered no longer includes it
    // while KeyByteWaiting still reports its scan code.
    --gKeyCount;
    uint8_t character = static_cast<uint8_t>(key & 0xFF);
    if (character == 0) {
        gPendingScan = static_cast<uint8_t>(key >> 8);
        gScanPending = true;
    }
    return character;
}
