// When each recorded screen shows in the animation. At the real pace, when
// the install showed it. At the watchable pace, the one made for a release
// page, the animation starts at the first screen that shows anything (the
// archive copy, behind a blank screen, is left out), the waits for the disk
// are sped up so that they take a few seconds in all however large the
// release, and no stretch without a change of the screen is held longer
// than two seconds. Fades, typing and the waits for a key keep their pace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/qempack/install_recording.h"

namespace qempack {

enum class Pace { kWatchable, kReal };

// At the watchable pace, in ticks of 1/70 s: the longest a screen is held
// unchanged, and the time all the waits for the disk take at most.
constexpr uint32_t kLongestHold = 2 * recording_format::kTicksPerSecond;
constexpr uint32_t kDiskShown = 10 * recording_format::kTicksPerSecond;

// A recorded screen and when the animation shows it, in ticks of 1/70 s from
// the animation's start; `from` is below `until`.
struct ShownStretch {
    size_t screen;  // in recording.screens
    uint32_t from;
    uint32_t until;
};

// The stretches in the order of the screens. `firstShown` is the first
// screen that shows anything; the real pace starts at the first screen all
// the same. A screen that the speed-up leaves no tick has no stretch.
std::vector<ShownStretch> ShownTimeline(const Recording& recording, Pace pace, size_t firstShown);

}  // namespace qempack
