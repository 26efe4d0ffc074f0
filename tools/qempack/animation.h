// A recorded install drawn as an animated GIF with the CP437 font, as the
// PNG screens are drawn: one frame for each change of what the screen
// shows, blinking text and the cursor included, each held for its time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "tools/qempack/install_recording.h"
#include "tools/splash/splash.h"

namespace qempack {

// One picture of the animation and the tick from which it shows.
struct AnimationFrame {
    uint32_t tick;
    std::vector<uint8_t> rgb;  // as splash::RenderRgb lays it out
};

// Ticks of 1/70 s as the GIF's hundredths of a second, counted from the
// start: a frame's delay is the difference of its end and its start, so
// the rounding never adds up and the whole lasts as long as the install.
constexpr uint64_t CentisecondsAt(uint64_t tick) {
    return (tick * 100 + recording_format::kTicksPerSecond / 2) / recording_format::kTicksPerSecond;
}

// Calls `take` for every picture that differs from the one before, in
// order; returns how many there were.
size_t ForEachFrame(const Recording& recording, const splash::Font& font,
                    const std::function<void(const AnimationFrame&)>& take);

struct AnimationSummary {
    size_t frames;
    uint32_t ticks;
    uint64_t centiseconds;
};

// Writes the GIF (under a temporary name, renamed into place at the end).
AnimationSummary WriteAnimation(const Recording& recording, const splash::Font& font,
                                const std::filesystem::path& gif);

}  // namespace qempack
