// Program launch and the running program's own path.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "tests/files/counting_terminal.h"
#include "tests/files/files_fixture.h"

namespace {

class LaunchTest : public ScratchDirTest {
  protected:
    // The test program's helper, copied to `path` with `mode`.
    void PlaceChild(const std::string& path, mode_t mode) {
        WriteHostFile(path, ReadHostFile(QEM_FILES_CHILD));
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    void SetChildEnvironment(const char* mode) {
        setenv("QEM_CHILD_OUT", (scratch_ + "/seen.txt").c_str(), 1);
        setenv("QEM_CHILD_MODE", mode, 1);
    }
    void TearDown() override {
        unsetenv("QEM_CHILD_OUT");
        unsetenv("QEM_CHILD_MODE");
        unsetenv("QEM_CHILD_TOKEN");
        ScratchDirTest::TearDown();
    }
};

// No shell comes between: every character of the path is a character of a
// name, whatever a shell would make of it.
TEST_F(LaunchTest, RunsTheProgramDirectlyWhateverItsPathAndMode) {
    const std::string odd = "Dest 1 'q' \"d\" $HOME;$(touch PWNED)`touch PWNED`&|<>";
    ASSERT_EQ(mkdir(odd.c_str(), 0777), 0);
    PlaceChild(odd + "/QEM-INFO.EXE", 0644);  // extracted files have no execute bit
    SetChildEnvironment("record");
    setenv("QEM_CHILD_TOKEN", "the installer's environment", 1);

    ShortString path = Dos(DosFormOfHost(scratch_) + "\\" + odd + "\\QEM-INFO.EXE");
    ShortString noTail = Dos("");
    int lent = gTerminalLent, takenBack = gTerminalTakenBack;
    ASSERT_TRUE(RunProgram(path, noTail));
    EXPECT_EQ(gTerminalLent, lent + 1);
    EXPECT_EQ(gTerminalTakenBack, takenBack + 1);
    // It has ended by the time RunProgram returns: its report is complete.
    EXPECT_EQ(ReadHostFile("seen.txt"), "1\nthe installer's environment\n");
    EXPECT_FALSE(HostEntryExists("PWNED"));
    EXPECT_FALSE(HostEntryExists(odd + "/PWNED"));

    // A command tail arrives in one piece.
    ASSERT_TRUE(RunProgram(path, Dos("two words")));
    EXPECT_EQ(ReadHostFile("seen.txt"), "2\ntwo words\nthe installer's environment\n");

    // With its execute bit it runs the same, and case does not matter.
    ASSERT_EQ(chmod((odd + "/QEM-INFO.EXE").c_str(), 0755), 0);
    ASSERT_TRUE(RunProgram(Dos(odd + "\\qem-info.exe"), noTail));
    EXPECT_EQ(ReadHostFile("seen.txt"), "1\nthe installer's environment\n");
}

TEST_F(LaunchTest, RunsScriptsWithoutAnExecuteBit) {
    WriteHostFile("VIEW.BAT", "#!/bin/sh\necho \"script $#\" > \"$QEM_CHILD_OUT\"\n");
    SetChildEnvironment("record");
    for (mode_t mode : {0644, 0755}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(chmod("VIEW.BAT", mode), 0);
        unlink("seen.txt");
        ASSERT_TRUE(RunProgram(Dos("view.bat"), Dos("")));
        EXPECT_EQ(ReadHostFile("seen.txt"), "script 0\n");
    }
}

TEST_F(LaunchTest, ReportsWhatCannotBeStarted) {
    WriteHostFile("TEXT.EXE", "not a program at all\n");
    ASSERT_EQ(mkdir("FOLDER.EXE", 0777), 0);
    ShortString noTail = Dos("");
    int lent = gTerminalLent, takenBack = gTerminalTakenBack;
    for (const char* name :
         {"MISSING.EXE", "NODIR\\X.EXE", "TEXT.EXE", "FOLDER.EXE", "D:\\QEM-INFO.EXE", "C:\\"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(RunProgram(Dos(name), noTail));
    }
    // Whenever the terminal was lent, it came back.
    EXPECT_EQ(gTerminalLent - lent, gTerminalTakenBack - takenBack);
}

TEST_F(LaunchTest, OwnProgramPathNamesTheRunningExecutable) {
    SetChildEnvironment("ownpath");
    const std::string expressible = scratch_ + "/Inst Dir";
    ASSERT_EQ(mkdir(expressible.c_str(), 0777), 0);
    PlaceChild(expressible + "/INSTALL.RUN", 0755);
    ASSERT_TRUE(RunProgram(Dos(DosFormOfHost(expressible) + "\\INSTALL.RUN"), Dos("")));
    EXPECT_EQ(ReadHostFile("seen.txt"), DosFormOfHost(expressible) + "\\INSTALL.RUN\nopens\n");

    // Where DOS cannot write the name, the host's link to the running
    // executable stands in for it, and still opens it.
    const std::string unwritable = scratch_ + "/\xe6\x97\xa5";
    ASSERT_EQ(mkdir(unwritable.c_str(), 0777), 0);
    PlaceChild(unwritable + "/install.run", 0755);
    std::string program = unwritable + "/install.run";
    ChildOutcome outcome = RunInChild([&] {
        char* argv[] = {program.data(), nullptr};
        execv(program.c_str(), argv);
        _exit(97);
    });
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(ReadHostFile("seen.txt"), "C:\\PROC\\SELF\\EXE\nopens\n");
}

}  // namespace
