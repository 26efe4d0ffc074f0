/*
 * Lays the recorded screens end to end on the animation's time axis: the real pace takes over
 * their recorded ticks, while the watchable pace adds up shortened lengths in a finer unit and
 * rounds the running sum.
 */
#include "tools/qempack/animation_timeline.h"

#include <algorithm>

namespace qempack {

std::vector<ShownStretch> ShownTimeline(const Recording& recording, Pace pace, size_t firstShown) {
    const std::vector<RecordedScreen>& screens = recording.screens;
    auto endTick = [&](size_t i) {
        return i + 1 < screens.size() ? screens[i + 1].tick : recording.endTick;
    };
    auto endDiskTicks = [&](size_t i) {
        return i + 1 < screens.size() ? screens[i + 1].diskTicks : recording.endDiskTicks;
    };
    std::vector<ShownStretch> stretches;
    if (pace == Pace::kReal) {
        for (size_t i = 0; i < screens.size(); ++i) {
            stretches.push_back(ShownStretch{i, screens[i].tick, endTick(i)});
        }
        return stretches;
    }
    if (firstShown >= screens.size()) return stretches;

    // Times are counted in units of 1/`scale` tick, so that the disk's share
    // is sped up exactly and rounded once, where a stretch ends.
    const uint64_t disk = recording.endDiskTicks - screens[firstShown].diskTicks;
    const bool spedUp = disk > kDiskShown;
    // With 2800 disk ticks and 700 allowed, a tick is 2800 units and a disk tick counts for 700, a
    // quarter.
    const uint64_t scale = spedUp ? disk : 1;
    const uint64_t diskTickUnits = spedUp ? kDiskShown : 1;
    const uint64_t longest = uint64_t{kLongestHold} * scale;
    uint64_t at = 0;
    uint32_t from = 0;
    for (size_t i = firstShown; i < screens.size(); ++i) {
        const uint64_t length = endTick(i) - screens[i].tick;
        const uint64_t onDisk = endDiskTicks(i) - screens[i].diskTicks;
        // Relies on a screen's disk ticks being part of its length.
        const uint64_t elsewhere = length - onDisk;
        at += elsewhere >= kLongestHold
                  ? longest
                  : std::min(longest, elsewhere * scale + onDisk * diskTickUnits);
        const auto until = static_cast<uint32_t>((at + scale / 2) / scale);
        // `at` keeps the fraction of a skipped screen, so several short ones still add up to a
        // tick.
        if (until == from) continue;
        stretches.push_back(ShownStretch{i, from, until});
        from = until;
    }
    return stretches;
}

}  // namespace qempack
