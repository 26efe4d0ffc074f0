// The bytes beyond ASCII that DOSBox can put in a name on a drive it mounts
// from a host folder, where most dos releases are installed. Every other
// byte from 80h to FFh fails there with DOS's error 3, path not found, in a
// file's name and a directory's alike, wherever it stands in the name: the
// installer stops with "Runtime error 003" on the first such entry. Real
// DOS makes them all; a release meant for both keeps to these. Found by
// trial: the dos tests make a file and a directory of every such byte in
// DOSBox and hold this table to what it made.
#pragma once

#include <array>
#include <cstdint>

namespace qempack {

inline constexpr std::array<uint8_t, 5> kDosBoxMakesBeyondAscii = {0xA0, 0xBD, 0xE5, 0xF6, 0xFF};

inline constexpr bool DosBoxCannotMake(uint8_t c) {
    if (c < 0x80) return false;
    for (const uint8_t made : kDosBoxMakesBeyondAscii) {
        if (c == made) return false;
    }
    return true;
}

}  // namespace qempack
