// A recorded install drawn as an animated GIF with the CP437 font, as the
// PNG screens are drawn: one frame for each change of what the screen
// shows, blinking text and the cursor included, each held for its time at
// the chosen pace (animation_timeline.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "tools/qempack/animation_timeline.h"
#include "tools/qempack/install_recording.h"
#include "tools/splash/splash.h"

namespace qempack {

// One picture of the animation and the tick from which it shows, counted
// from the animation's start.
struct AnimationFrame {
    uint32_t tick;
    size_t screen;             // the recorded screen it shows
    std::vector<uint8_t> rgb;  // as splash::RenderRgb lays it out
};

// Ticks of 1/70 s as the GIF's hundredths of a second, counted from the
// start: a frame's delay is the difference of its end and its start, so
// the rounding never adds up and the whole lasts as long as the install.
constexpr uint64_t CentisecondsAt(uint64_t tick) {
    return (tick * 100 + recording_format::kTicksPerSecond / 2) / recording_format::kTicksPerSecond;
}

// At the watchable pace every picture shows for two ticks at least: GIF
// players hold a frame of less than two hundredths for a tenth of a second
// or more, which would slow the fades down several times.
constexpr uint32_t kShortestFrame = 2;

// Calls `take` for every picture that differs from the one before, in
// order; returns how many there were. At the watchable pace a picture that
// would show for less than kShortestFrame gives way to the next one.
size_t ForEachFrame(const Recording& recording, const splash::Font& font, Pace pace,
                    const std::function<void(const AnimationFrame&)>& take);

struct AnimationSummary {
    size_t frames;
    uint32_t ticks;  // the animation's length
    uint64_t centiseconds;
};

// Writes the GIF (under a temporary name, renamed into place at the end).
AnimationSummary WriteAnimation(const Recording& recording, const splash::Font& font,
                                const std::filesystem::path& gif, Pace pace);

}  // namespace qempack
