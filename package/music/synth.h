// The module's instruments, synthesised: every sound is computed from a
// formula and a fixed-seed noise source, so the module comes out the same on
// every build.
#pragma once

#include <cstdint>
#include <vector>

#include "package/music/xm_module.h"

namespace synth {

// Tunes a sample that sounds `pitch` hertz when played at `rate` frames per
// second, so that note C-4 plays it at middle C.
void Tune(xm::Sample& sample, double rate, double pitch);
// Sets the reference rate of an unpitched sample: C-4 plays it at `rate`.
void SetRate(xm::Sample& sample, double rate);

// Loud but unclipped: the peak becomes `peak` of full scale.
std::vector<int16_t> ToPcm16(const std::vector<double>& wave, double peak = 0.9);
std::vector<int16_t> ToPcm8(const std::vector<double>& wave, double peak = 0.9);

// A warm pad of detuned voices. The whole sample is one loop: every partial
// makes a whole number of cycles in it, so it loops without a seam. `frames`
// sets its length (and so how slowly the voices drift against each other).
xm::Sample Pad(uint32_t frames);
// Round bass: one loop of a few cycles of a soft sawtooth.
xm::Sample Bass();
// A bell: two-operator FM with an inharmonic ratio and a fading index.
xm::Sample Bell();
// A plucked string: harmonics that die away the faster the higher they are.
xm::Sample Pluck();
xm::Sample Kick();
xm::Sample Snare();
// Eight-bit, as a hi-hat needs no more; `extraFrames` lengthens its tail.
xm::Sample HiHat(uint32_t extraFrames);

}  // namespace synth
