// qem-done-screen INSTALLER OUT.png [FONT.psf.gz]
//
// Installs the release of a host installer into a scratch folder through a
// pseudo-terminal, stops at the screen after "done!", and draws that screen
// as the text buffer it shows (glyphs, the 16 PC colours, blinking cells in
// their visible phase) with a CP437 8x16 font. Lets anyone look at the end
// of an install without running one.
#include <stdio.h>

#include <exception>

#include "tests/sample/sample_run.h"
#include "tools/splash/splash.h"

namespace {

using sample_test::fs::path;

constexpr qemtest::Millis kWait{60000};

bool Fail(const char* what, const qemtest::PtyProgram& program) {
    fprintf(stderr, "qem-done-screen: %s\n%s", what, program.screen().Dump().c_str());
    return false;
}

// The end screen is up when its message shows, the "done!" lamp blinks and
// every visible colour is a PC colour: nothing is still on its way.
bool EndScreenShown(const qemtest::Screen& screen) {
    if (!screen.Contains("done!  press any key to exit!")) return false;
    qemtest::Cell lamp = screen.At(12, 60);
    if (lamp.glyph != 0xFE || !lamp.blink) return false;
    std::vector<std::string> problems;
    sample_test::TextScreenOf(screen, problems);
    return problems.empty();
}

bool TakePicture(const path& installer, const path& out, const path& font) {
    sample_test::ScratchFolder folder;
    auto program =
        sample_test::StartInstaller({.cwd = folder.path(), .argv = {installer.string()}});
    if (!program->WaitForText("destination", kWait)) return Fail("no destination prompt", *program);
    program->Send("RELEASE\r");
    if (!program->WaitForText("hit a key to start unpacking...", kWait)) {
        return Fail("no release panel", *program);
    }
    program->Send(" ");
    if (!program->WaitFor(EndScreenShown, kWait)) return Fail("no screen after done!", *program);

    std::vector<std::string> problems;
    sample_test::TextScreen cells = sample_test::TextScreenOf(program->screen(), problems);
    splash::Screen dump;
    std::copy(cells.bytes.begin(), cells.bytes.end(), dump.begin());
    splash::RenderPng(dump, splash::DefaultPalette(), splash::LoadPsfFont(font), out);

    // Let the install end as it would: the last key, then one for the viewer.
    for (int key = 0; key < 10 && program->Running(); ++key) {
        program->Send(" ");
        program->WaitFor([](const qemtest::Screen&) { return false; }, qemtest::Millis{3000});
    }
    program->WaitExit(kWait);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: qem-done-screen INSTALLER OUT.png [FONT.psf.gz]\n");
        return 2;
    }
    try {
        return TakePicture(argv[1], argv[2], argc == 4 ? argv[3] : splash::kDefaultFontPath) ? 0
                                                                                             : 1;
    } catch (const std::exception& e) {
        fprintf(stderr, "qem-done-screen: %s\n", e.what());
        return 1;
    }
}
