// The program run at the end of an install, in releases built with qempack
// for the purpose: whatever it does once it runs, the installer ends with 0;
// one that cannot be started ends the install with the failure report, and
// a machine without execveat starts it all the same. (The sample's own
// viewer runs in the install tests.)
#include <gtest/gtest.h>

#include <algorithm>

#include "installer/places.h"
#include "tests/hardening/release_kit.h"
#include "tests/sample/sample_run.h"

namespace sample_test {
namespace {

std::string FileEntry(const std::string& name, const fs::path& source) {
    return "\n[[entry]]\nkind   = \"file\"\nname   = \"" + name + "\"\nsource = '" +
           source.string() + "'\n";
}

// The sample's viewer: a program of this machine, which tells on standard
// output who released what, wherever it runs.
const fs::path& SampleViewer() {
    const auto& names = Sample().names;
    const size_t at = std::find(names.begin(), names.end(), "QEM-INFO.EXE") - names.begin();
    return Sample().sources.at(at);
}
constexpr const char* kSampleViewerShows = "released by";

TEST(SampleViewer, AnyOutcomeOfAViewerThatRanEndsWithZero) {
    ScratchFolder folder;
    WriteFile(folder / "readme.txt", "read me\r\n");
    // Told nothing on its command line, it says so, and fails.
    WriteFile(folder / "view.sh", "#!/bin/sh\necho \"viewer ran with $# arguments\"\nexit 7\n");
    const std::string readme = FileEntry("README.TXT", folder / "readme.txt");
    const struct {
        const char* what;
        std::string viewer;
        std::string entries;
        int exitCode;
        const char* shows;  // what the viewer, or the failure, leaves on the screen
    } kCases[] = {
        // A release without a viewer has nothing to start.
        {"no file of the viewer's name", "\\NOSUCH.EXE", readme, 0, nullptr},
        {"a viewer that fails", "\\VIEW.SH", readme + FileEntry("VIEW.SH", folder / "view.sh"), 0,
         "viewer ran with 0 arguments"},
        // Never a silent end: the user learns the viewer did not run.
        {"a file that is no program", "\\README.TXT", readme, 11, "Runtime error 011 at "},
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
        EXPECT_TRUE(status.Exited(c.exitCode)) << status.Describe() << "\n"
                                               << program->screen().Dump();
        EXPECT_EQ(ReadFile(start / "dest/README.TXT"), "read me\r\n");
        EXPECT_FALSE(fs::exists(start / "TEMPINST.QEM"));
        if (c.shows != nullptr) {
            EXPECT_TRUE(program->screen().Contains(c.shows)) << program->screen().Dump();
        }
        EXPECT_TRUE(program->screen().CursorVisible());
        EXPECT_TRUE(qemtest::SameModes(program->Modes(), program->ModesBefore()));
    }
}

// Installs into `start`/dest from a pipe and runs the viewer, the installer
// started through `through`.
hardening::PipeOutcome InstallAndView(const fs::path& installer, const fs::path& start,
                                      const std::vector<std::string>& through) {
    hardening::Release release;
    release.installer = installer;
    return hardening::RunFromPipe(release, {"--target", "dest", "--run-viewer"},
                                  {.startDir = start, .through = through});
}

// How the installer is started: as it is, and where execveat answers ENOSYS.
const struct {
    const char* what;
    std::vector<std::string> through;
} kMachines[] = {{"with execveat", {}}, {"without execveat", {QEM_NO_EXECVEAT}}};

// Each way a viewer is started: the file itself, or, without its execute
// bit, its copy in memory; a script gets the one descriptor it is read
// through, never a name another user could put a file at.
TEST(SampleViewer, StartsWhereExecveatIsMissing) {
    ScratchFolder folder;
    const fs::path mark = folder / "mark";
    const std::string script = "#!/bin/sh\necho \"$0\" > '" + mark.string() + "'\n";
    const struct {
        const char* what;
        std::string bytes;
        fs::perms mode;
    } kViewers[] = {
        {"a program with its execute bit", ReadFile(SampleViewer()), fs::perms(0755)},
        {"a program without one", ReadFile(SampleViewer()), fs::perms(0644)},
        {"a script with its execute bit", script, fs::perms(0755)},
        {"a script without one", script, fs::perms(0644)},
    };
    int number = 0;
    for (const auto& viewer : kViewers) {
        SCOPED_TRACE(viewer.what);
        const std::string name = "viewer" + std::to_string(++number);
        WriteFile(folder / name, viewer.bytes);
        fs::permissions(folder / name, viewer.mode);
        const fs::path installer =
            BuildInstaller(folder, name, "\\VIEW.EXE", FileEntry("VIEW.EXE", folder / name));
        for (const auto& machine : kMachines) {
            SCOPED_TRACE(machine.what);
            fs::remove(mark);
            const fs::path start = folder.Make(name + "-" + std::to_string(&machine - kMachines));
            const hardening::PipeOutcome run = InstallAndView(installer, start, machine.through);
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            EXPECT_EQ(ReadFile(start / "dest/VIEW.EXE"), viewer.bytes);
            if (viewer.bytes == script) {
                const std::string ranAs = fs::exists(mark) ? ReadFile(mark) : "(it did not run)";
                EXPECT_TRUE(ranAs.starts_with("/dev/fd/") || ranAs.starts_with("/proc/self/fd/"))
                    << ranAs;
            } else {
                EXPECT_NE(run.out.find(kSampleViewerShows), std::string::npos) << run.out;
            }
        }
    }
}

// The ELF header's machine field (bytes 18 and 19) set to a processor no
// machine here runs programs for, VAX.
std::string ForAnotherMachine(std::string program) {
    program[18] = 75;
    program[19] = 0;
    return program;
}

TEST(SampleViewer, AViewerThatCannotStartEndsWithTheFailureReport) {
    ScratchFolder folder;
    const struct {
        const char* what;
        std::string bytes;
        fs::perms mode;
        int number;
        const char* why;
    } kViewers[] = {
        {"a text", "read me\r\n", fs::perms(0644), 11, "no program this machine can run"},
        {"a program for another machine", ForAnotherMachine(ReadFile(SampleViewer())),
         fs::perms(0755), 11, "no program this machine can run"},
        {"a script whose interpreter is missing", "#!/nonexistent/interpreter\n", fs::perms(0755),
         2, "(its interpreter or loader), was not found"},
    };
    int number = 0;
    for (const auto& viewer : kViewers) {
        SCOPED_TRACE(viewer.what);
        const std::string name = "viewer" + std::to_string(++number);
        WriteFile(folder / name, viewer.bytes);
        fs::permissions(folder / name, viewer.mode);
        const fs::path installer =
            BuildInstaller(folder, name, "\\VIEW.EXE", FileEntry("VIEW.EXE", folder / name));
        for (const auto& machine : kMachines) {
            SCOPED_TRACE(machine.what);
            const fs::path start = folder.Make(name + "-" + std::to_string(&machine - kMachines));
            const hardening::PipeOutcome run = InstallAndView(installer, start, machine.through);
            EXPECT_EQ(run.exitCode, viewer.number) << run.out << run.err;
            EXPECT_EQ(run.out, FailureReport(viewer.number, kAtRunViewer));
            // The words name the viewer as the user knows it, and why.
            EXPECT_NE(run.err.find("the release's program " + (start / "dest/VIEW.EXE").string() +
                                   " could not be started: "),
                      std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find(viewer.why), std::string::npos) << run.err;
            // The install itself is whole.
            EXPECT_EQ(ReadFile(start / "dest/VIEW.EXE"), viewer.bytes);
            EXPECT_EQ(ListTree(start), (std::vector<std::string>{"dest/", "dest/VIEW.EXE"}));
        }
    }
}

}  // namespace
}  // namespace sample_test
