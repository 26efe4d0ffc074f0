// The program run at the end of an install, in releases built with qempack
// for the purpose: whatever becomes of it, the installer ends with 0. (The
// sample's own viewer runs in the install tests.)
#include <gtest/gtest.h>

#include "tests/sample/sample_run.h"

namespace sample_test {
namespace {

std::string FileEntry(const std::string& name, const fs::path& source) {
    return "\n[[entry]]\nkind   = \"file\"\nname   = \"" + name + "\"\nsource = '" +
           source.string() + "'\n";
}

TEST(SampleViewer, AnyOutcomeOfTheViewerEndsWithZero) {
    ScratchFolder folder;
    WriteFile(folder / "readme.txt", "read me\r\n");
    // Told nothing on its command line, it says so, and fails.
    WriteFile(folder / "view.sh", "#!/bin/sh\necho \"viewer ran with $# arguments\"\nexit 7\n");
    const std::string readme = FileEntry("README.TXT", folder / "readme.txt");
    const struct {
        const char* what;
        std::string viewer;
        std::string entries;
        const char* shows;  // what the viewer leaves on the screen, if it ran
    } kCases[] = {
        {"no file of the viewer's name", "\\NOSUCH.EXE", readme, nullptr},
        {"a file that is no program", "\\README.TXT", readme, nullptr},
        {"a viewer that fails", "\\VIEW.SH", readme + FileEntry("VIEW.SH", folder / "view.sh"),
         "viewer ran with 0 arguments"},
    };
    int number = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string name = "case" + std::to_string(++number);
        const fs::path installer = BuildInstaller(folder, name, c.viewer, c.entries);
        const fs::path start = folder.Make(name);
        auto program = StartInstaller({.cwd = start, .argv = {installer.string()}});
        ASSERT_TRUE(program->WaitForText("destination", kStage)) << program->screen().Dump();
        program->Send("dest\r");
        ASSERT_TRUE(program->WaitForText("hit a key to start unpacking...", kStage))
            << program->screen().Dump();
        program->Send(" ");
        ASSERT_TRUE(program->WaitForText("done!  press any key to exit!", kStage))
            << program->screen().Dump();
        // One key ends the install; the viewer asks for none.
        program->Send(" ");
        const qemtest::ExitStatus status = program->WaitExit(kStage);
        EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << program->screen().Dump();
        EXPECT_EQ(ReadFile(start / "dest/README.TXT"), "read me\r\n");
        EXPECT_FALSE(fs::exists(start / "TEMPINST.QEM"));
        if (c.shows != nullptr) {
            EXPECT_TRUE(program->screen().Contains(c.shows)) << program->screen().Dump();
        }
        EXPECT_TRUE(program->screen().CursorVisible());
        EXPECT_TRUE(qemtest::SameModes(program->Modes(), program->ModesBefore()));
    }
}

}  // namespace
}  // namespace sample_test
