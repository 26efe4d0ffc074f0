// A whole install, recorded from the installer's own code: the release's
// package block is linked with the recording platform (the `record` target
// folder) as an installer is linked, the payload is put behind it, and the
// program runs in a scratch folder standing for drive C:, where it types a
// destination, waits a while at the release panel and at the finished
// screen, and records the screen at every retrace at which it changed.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/recorder/recording_format.h"

namespace qempack {

struct RecordedScreen {
    uint32_t tick;  // shown from this tick until the next screen's
    // Of the ticks up to this one, how many went by waiting for the disk.
    uint32_t diskTicks;
    bool cursorShown;
    bool cursorUnderline;
    uint8_t cursorColumn;  // 1-based
    uint8_t cursorRow;
    std::array<uint8_t, recording_format::kTextBytes> text;
    std::array<uint8_t, recording_format::kDacBytes> dac;
};

struct Recording {
    std::vector<RecordedScreen> screens;
    uint32_t endTick;       // the install's length in ticks of 1/70 s
    uint32_t endDiskTicks;  // of them, how many went by waiting for the disk
};

struct RecordOptions {
    std::filesystem::path input;  // a manifest or a built installer
    std::optional<std::filesystem::path> libDir;
    std::string destination = "C:\\RELEASE";  // typed at the prompt (CP437)
};

// Throws Failure when the input cannot be read or built, when the installer
// stops with a failure report, or when it asks for more keys than a
// straight install needs (a destination it refuses).
Recording RecordInstall(const RecordOptions& options);

// Reads a recording file; throws Failure when it is cut short or damaged.
Recording ReadRecording(const std::filesystem::path& path);

}  // namespace qempack
