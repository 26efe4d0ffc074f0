// Place numbers of the host platform's own fail-stop points: failures that
// no caller's call site names (the terminal going away under a console
// write, for instance). Module F0h keeps them apart from the installer's.
#pragma once

#include "platform/place.h"

constexpr uint16_t kHostPlatformModule = 0x00F0;
constexpr Place kAtConsoleOutput = MakePlace(kHostPlatformModule, 0x0001);
constexpr Place kAtConsoleInput = MakePlace(kHostPlatformModule, 0x0002);
constexpr Place kAtConsoleStart = MakePlace(kHostPlatformModule, 0x0003);
constexpr Place kAtWindowStart = MakePlace(kHostPlatformModule, 0x0004);
// A run from the command line (--target) whose destination the editor
// would have opened again on: it can be neither found nor made.
constexpr Place kAtTargetDestination = MakePlace(kHostPlatformModule, 0x0005);
// The archive copy erased before that failure, as Esc at the editor would.
constexpr Place kAtTargetEraseArchive = MakePlace(kHostPlatformModule, 0x0006);
// The archive copy found changed by someone else when its room was to be
// given back.
constexpr Place kAtOwnFileRelease = MakePlace(kHostPlatformModule, 0x0007);
