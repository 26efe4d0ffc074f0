/*
 * Computes each instrument as a wave of doubles, scales it to integer samples and sets the
 * transpose that makes note C-4 play it at the right speed. The generators share constants and
 * helpers but no state, so they can be called in any order. Looped sounds are built from whole
 * cycles, while the others die away by themselves. A pitched wave must be tuned with the rate and
 * pitch it was really made at, or the instrument sounds out of key.
 */
#include "package/music/synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace synth {
namespace {

constexpr double kTau = 2 * std::numbers::pi;
constexpr double kMiddleC = 261.6255653005986;
constexpr double kReferenceRate = 8363.0;  // what C-4 plays at with no transpose
constexpr double kRate = 16726.0;          // twice the reference: one octave up

// A small fixed-seed generator, so noise is the same on every build.
class Noise {
  public:
    explicit Noise(uint32_t seed) : state_(seed) {}
    double Next() {  // -1..1
        state_ = state_ * 1664525u + 1013904223u;
        // Uses the upper 24 bits, since the low bits of such a generator repeat quickly: 0 gives
        // -1, 0x800000 gives 0, and the top value falls just short of 1.
        return static_cast<double>(state_ >> 8) / static_cast<double>(1u << 23) - 1.0;
    }

  private:
    uint32_t state_;
};

// Splits a pitch shift into whole notes and 1/128 steps. 11.7 semitones are 1498 steps; (1498 +
// 64) >> 7 is note 12, and 1498 - 1536 leaves a fine tune of -38. Rounding to the nearest note
// keeps the rest in -64..63, and the shift rounds down for negative steps too.
void SetTranspose(xm::Sample& sample, double semitones) {
    long steps = std::lround(semitones * 128.0);
    long note = (steps + 64) >> 7;  // nearest whole note, the rest in the fine tune
    sample.relativeNote = static_cast<int8_t>(note);
    sample.finetune = static_cast<int8_t>(steps - note * 128);
}

// One-pole low-pass: each value moves the state part of the way towards it, so at 0.55 an input of
// 1, 1 gives 0.55, 0.7975.
std::vector<double> Soften(std::vector<double> wave, double coefficient) {
    double state = 0;
    for (double& v : wave) {
        state += coefficient * (v - state);
        v = state;
    }
    return wave;
}

}  // namespace

void Tune(xm::Sample& sample, double rate, double pitch) {
    // A higher pitch in the sample lowers the transpose. The bell, an octave above middle C at
    // twice the reference rate, comes to 0 semitones; the pluck, at middle C, to 12.
    SetTranspose(sample, 12.0 * std::log2(rate * kMiddleC / (pitch * kReferenceRate)));
}

void SetRate(xm::Sample& sample, double rate) {
    SetTranspose(sample, 12.0 * std::log2(rate / kReferenceRate));
}

std::vector<int16_t> ToPcm16(const std::vector<double>& wave, double peak) {
    // Keeps the division defined for a silent wave.
    double most = 1e-9;
    for (double v : wave) most = std::max(most, std::fabs(v));
    std::vector<int16_t> pcm(wave.size());
    for (size_t i = 0; i < wave.size(); ++i)
        pcm[i] = static_cast<int16_t>(std::lround(wave[i] / most * peak * 32767.0));
    return pcm;
}

// The values stay in int16_t but span only the 8-bit range: a peak of 0.8 becomes 102. The caller
// must also set eightBit, or they're written as very quiet 16-bit samples.
std::vector<int16_t> ToPcm8(const std::vector<double>& wave, double peak) {
    double most = 1e-9;
    for (double v : wave) most = std::max(most, std::fabs(v));
    std::vector<int16_t> pcm(wave.size());
    for (size_t i = 0; i < wave.size(); ++i)
        pcm[i] = static_cast<int16_t>(std::lround(wave[i] / most * peak * 127.0));
    return pcm;
}

xm::Sample Pad(uint32_t frames) {
    // Middle C as a whole number of cycles over the loop.
    const long base = std::lround(kMiddleC * frames / kRate);
    // At 83630 frames, 5 s, base is 1308 cycles or 261.6 Hz. Its neighbours 1307 and 1309 drift
    // one full cycle against it per loop, so the swell also closes at the seam.
    const long voices[] = {base - 1, base, base + 1, 2 * base + 1};  // the last an octave up
    const double voiceLevel[] = {0.8, 1.0, 0.8, 0.25};
    std::vector<double> wave(frames, 0.0);
    for (size_t v = 0; v < std::size(voices); ++v) {
        for (int harmonic = 1; harmonic <= 14; ++harmonic) {
            double cycles = static_cast<double>(voices[v]) * harmonic;
            if (cycles * kRate / frames > kRate * 0.45) break;  // keep under the Nyquist limit
            // A sawtooth's harmonics, rolled off for warmth.
            double level = voiceLevel[v] / harmonic * std::exp(-0.16 * harmonic);
            double phase = 0.7 * static_cast<double>(v) + 1.3 * harmonic;
            for (uint32_t i = 0; i < frames; ++i)
                wave[i] += level * std::sin(kTau * cycles * i / frames + phase);
        }
    }
    xm::Sample sample;
    sample.name = "pad";
    sample.pcm = ToPcm16(wave, 0.85);
    sample.loop = xm::Loop::kForward;
    sample.loopStart = 0;
    sample.loopLength = frames;
    // Uses the rounded pitch, not kMiddleC, so the fine tune absorbs the rounding of base.
    Tune(sample, kRate, static_cast<double>(base) * kRate / frames);
    return sample;
}

xm::Sample Bass() {
    constexpr uint32_t kFrames = 4096;
    // The pitch is 32 * 16726 / 4096 = 130.67 Hz, so Tune comes to 24 notes and a fine tune of 2.
    constexpr long kCycles = 32;  // about C-3 at the sample's rate
    std::vector<double> wave(kFrames, 0.0);
    for (int harmonic = 1; harmonic <= 24; ++harmonic) {
        double level = 1.0 / harmonic * std::exp(-0.25 * harmonic);
        for (uint32_t i = 0; i < kFrames; ++i) {
            wave[i] += level * std::sin(kTau * kCycles * harmonic * i / kFrames);
            // A second voice one cycle apart over the loop gives a slow swell.
            wave[i] += 0.5 * level * std::sin(kTau * (kCycles + 1) * harmonic * i / kFrames + 1.0);
        }
    }
    xm::Sample sample;
    sample.name = "bass";
    sample.pcm = ToPcm16(wave);
    sample.loop = xm::Loop::kForward;
    sample.loopLength = kFrames;
    Tune(sample, kRate, static_cast<double>(kCycles) * kRate / kFrames);
    return sample;
}

xm::Sample Bell() {
    constexpr double kSeconds = 1.6;
    const uint32_t frames = static_cast<uint32_t>(kSeconds * kRate);
    std::vector<double> wave(frames);
    const double carrier = kMiddleC * 2;  // bright enough to ring over the pad
    for (uint32_t i = 0; i < frames; ++i) {
        double t = i / kRate;
        // The modulation depth falls from 2.5 towards 0.3, so the strike is bright and the tail
        // much purer.
        double index = 2.2 * std::exp(-t * 3.0) + 0.3;
        double modulator = std::sin(kTau * carrier * 3.5 * t);
        double body = std::sin(kTau * carrier * t + index * modulator);
        double shimmer = 0.25 * std::sin(kTau * carrier * 2.0 * t + 0.5 * index * modulator);
        double attack = std::min(1.0, t / 0.004);
        wave[i] = (body + shimmer) * attack * std::exp(-t * 2.2);
    }
    xm::Sample sample;
    sample.name = "bell";
    sample.pcm = ToPcm16(wave);
    Tune(sample, kRate, carrier);
    return sample;
}

xm::Sample Pluck() {
    constexpr double kSeconds = 0.9;
    const uint32_t frames = static_cast<uint32_t>(kSeconds * kRate);
    std::vector<double> wave(frames, 0.0);
    const double pitch = kMiddleC;
    for (int harmonic = 1; harmonic <= 20; ++harmonic) {
        double frequency = pitch * harmonic;
        if (frequency > kRate * 0.45) break;
        // Plucked near the bridge: bright at first, mellow as it rings.
        double level = std::sin(std::numbers::pi * harmonic * 0.18) / harmonic;
        // The first harmonic decays at about 2.9 per second and the tenth at 41, so only the low
        // ones last.
        double decay = 2.5 + 1.1 * harmonic * harmonic * 0.35;
        for (uint32_t i = 0; i < frames; ++i) {
            double t = i / kRate;
            wave[i] += level * std::exp(-decay * t) * std::sin(kTau * frequency * t);
        }
    }
    for (uint32_t i = 0; i < frames; ++i) {
        double t = i / kRate;
        // The fade over the last 50 ms brings the sample close to zero before it stops.
        wave[i] *= std::min(1.0, t / 0.002) * std::min(1.0, (kSeconds - t) / 0.05);
    }
    xm::Sample sample;
    sample.name = "pluck";
    sample.pcm = ToPcm16(wave);
    Tune(sample, kRate, pitch);
    return sample;
}

xm::Sample Kick() {
    constexpr double kSeconds = 0.38;
    const uint32_t frames = static_cast<uint32_t>(kSeconds * kRate);
    std::vector<double> wave(frames);
    double phase = 0;
    Noise noise(17);
    for (uint32_t i = 0; i < frames; ++i) {
        double t = i / kRate;
        double frequency = 44.0 + 120.0 * std::exp(-t * 28.0);
        // The phase is summed because the frequency falls from 164 towards 44 Hz; sin(kTau *
        // frequency * t) would bend the pitch wrongly.
        phase += kTau * frequency / kRate;
        double click = 0.35 * noise.Next() * std::exp(-t * 400.0);
        double body = std::sin(phase) * std::exp(-t * 7.5);
        wave[i] = std::tanh(1.6 * body) + click;
        wave[i] *= std::min(1.0, (kSeconds - t) / 0.03);
    }
    xm::Sample sample;
    sample.name = "kick";
    sample.pcm = ToPcm16(wave);
    SetRate(sample, kRate);
    return sample;
}

xm::Sample Snare() {
    constexpr double kSeconds = 0.28;
    const uint32_t frames = static_cast<uint32_t>(kSeconds * kRate);
    Noise noise(29);
    std::vector<double> rattle(frames);
    for (double& v : rattle) v = noise.Next();
    rattle = Soften(rattle, 0.55);
    std::vector<double> wave(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        double t = i / kRate;
        double tone = 0.6 * std::sin(kTau * 185.0 * t) * std::exp(-t * 30.0);
        wave[i] = tone + rattle[i] * std::exp(-t * 16.0);
        wave[i] *= std::min(1.0, (kSeconds - t) / 0.02);
    }
    xm::Sample sample;
    sample.name = "snare";
    sample.pcm = ToPcm16(wave);
    SetRate(sample, kRate);
    return sample;
}

xm::Sample HiHat(uint32_t extraFrames) {
    constexpr double kHatRate = 2 * kRate;
    // 2341 frames plus the extra; at one byte a frame, one extra frame makes up an odd byte in the
    // module's size.
    const uint32_t frames = static_cast<uint32_t>(0.07 * kHatRate) + extraFrames;
    Noise noise(41);
    std::vector<double> wave(frames);
    double previous = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        double t = i / kHatRate;
        double white = noise.Next();
        double high = white - previous;  // a first difference keeps only the hiss
        previous = white;
        wave[i] = high * std::exp(-t * 55.0);
    }
    xm::Sample sample;
    sample.name = "hihat";
    sample.eightBit = true;
    sample.pcm = ToPcm8(wave, 0.8);
    SetRate(sample, kHatRate);
    return sample;
}

}  // namespace synth
