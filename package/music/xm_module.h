// An extended module (XM) held in memory and its file form: patterns of
// packed note cells, instruments with one sample each, volume envelopes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xm {

constexpr uint8_t kNoteOff = 97;
// Notes count semitones from C-0 = 1; C-4 = 49 plays a sample at its
// reference rate.
constexpr uint8_t Note(int octave, int semitone) {
    return static_cast<uint8_t>(1 + octave * 12 + semitone);
}
// Volume column value that sets the volume (0..64).
constexpr uint8_t SetVolume(int volume) {
    return static_cast<uint8_t>(0x10 + volume);
}

struct Cell {
    uint8_t note = 0;
    uint8_t instrument = 0;  // 1-based, 0: none
    uint8_t volume = 0;      // volume column
    uint8_t effect = 0;
    uint8_t parameter = 0;
};

struct Pattern {
    uint16_t rows = 64;
    std::vector<Cell> cells;  // rows x channels, row by row
};

struct EnvelopePoint {
    uint16_t tick;
    uint16_t value;  // 0..64
};

struct Envelope {
    std::vector<EnvelopePoint> points;  // at most 12
    int sustain = -1;                   // point index, -1: none
};

enum class Loop : uint8_t { kNone = 0, kForward = 1 };

struct Sample {
    std::string name;
    std::vector<int16_t> pcm;  // 16-bit, or 8-bit values when eightBit
    bool eightBit = false;
    Loop loop = Loop::kNone;
    uint32_t loopStart = 0;  // in sample frames
    uint32_t loopLength = 0;
    uint8_t volume = 64;
    int8_t finetune = 0;  // 1/128 semitone
    uint8_t panning = 128;
    int8_t relativeNote = 0;
};

struct Instrument {
    std::string name;
    Sample sample;
    Envelope volume;
    uint16_t fadeout = 0;
};

struct Module {
    std::string name;
    std::string tracker;
    uint16_t channels = 8;
    uint16_t speed = 6;  // ticks per row
    uint16_t bpm = 125;
    uint16_t restart = 0;
    std::vector<uint8_t> order;
    std::vector<Pattern> patterns;
    std::vector<Instrument> instruments;
};

// The file form, little-endian, samples delta-coded as the format wants.
std::vector<uint8_t> Write(const Module& module);

}  // namespace xm
