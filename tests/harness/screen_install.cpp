/*
 * Pairs each wait for a text with the input that answers it, in the order the program asks, and
 * returns at the first wait that fails, so `problem` names that step and the captures after it
 * stay empty.
 */
#include "tests/harness/screen_install.h"

namespace qemtest {

ScreenInstall InstallThroughTheScreen(SpawnOptions options, const std::string& destination,
                                      Millis stage) {
    ScreenInstall install;
    PtyProgram program(std::move(options));
    const auto reached = [&](const char* text) {
        if (program.WaitForText(text, stage)) return true;
        install.problem = std::string("never showed \"") + text + "\":\n" + program.screen().Dump();
        return false;
    };
    if (!reached("destination")) return install;
    program.Send(destination + "\r");
    if (!reached("hit a key to start unpacking...")) return install;
    // Captured before the key goes out, since the program may redraw as soon as it gets it.
    install.panel = program.screen().Dump();
    program.Send(" ");
    if (!reached("done!  press any key to exit!")) return install;
    install.finished = program.screen().Dump();
    program.Send(" ");
    const ExitStatus status = program.WaitExit(stage);
    if (!status.Exited(0)) install.problem = status.Describe() + "\n" + program.screen().Dump();
    return install;
}

}  // namespace qemtest
