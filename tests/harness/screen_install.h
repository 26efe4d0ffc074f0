// An install through the installer's screen, as a user does it: the
// destination typed at its prompt, a key at the release panel, a key at the
// end. For tests whose point is what the install leaves behind.
#pragma once

#include <string>

#include "tests/harness/pty_harness.h"

namespace qemtest {

struct ScreenInstall {
    // Empty when the installer reached each screen and ended with exit 0;
    // else what went wrong, with the screen as it stood.
    std::string problem;
    // The screen's text at the release panel and at the finished screen.
    std::string panel;
    std::string finished;
};

// `options` name the installer and where it starts; each screen is waited
// for at most `stage`.
ScreenInstall InstallThroughTheScreen(SpawnOptions options, const std::string& destination,
                                      Millis stage = Millis{30000});

}  // namespace qemtest
