// Place numbers of the windows console's own fail-stop points: failures
// that no caller's call site names (the console refusing a write, a key
// read that fails). Module F1h is the windows platform's.
#pragma once

#include "platform/place.h"

constexpr uint16_t kWindowsPlatformModule = 0x00F1;
constexpr Place kAtWindowsConsoleOutput = MakePlace(kWindowsPlatformModule, 0x0011);
constexpr Place kAtWindowsConsoleInput = MakePlace(kWindowsPlatformModule, 0x0012);
constexpr Place kAtWindowsConsoleStart = MakePlace(kWindowsPlatformModule, 0x0013);
