// The Wine machine itself: a program runs, its output and exit code come
// back whole, and runs in separate machines do not meet.
#include "tests/windows/wine_machine.h"

#include <gtest/gtest.h>

namespace wintest {
namespace {

TEST(WineMachine, ExitCodesComeBackAsTheProgramGaveThem) {
    WineMachine wine;
    for (int code : {0, 1, 3, 23, 255}) {
        WineRun run = wine.Run({WindowsProgram("exit_with.exe").string(), std::to_string(code)});
        EXPECT_EQ(run.exitCode, code) << run.Describe();
        EXPECT_EQ(run.out, std::to_string(code) + "\r\n") << run.Describe();
    }
}

}  // namespace
}  // namespace wintest
