// The dos platform on its own, through PROBE.EXE in DOSBox.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/host/host_console.h"
#include "tests/dos/console_script.h"
#include "tests/dos/dosbox_machine.h"
#include "tools/qempack/dosbox_names.h"

namespace dostest {
namespace {

// Takes the headless console's text buffer byte by byte, in the same order in which the probe's
// SaveScreen writes its dump, so the two strings can be compared directly.
std::string HostScreen() {
    std::string cells;
    for (uint16_t i = 0; i < kTextBufferBytes; ++i) cells += static_cast<char>(ReadTextBuffer(i));
    return cells;
}

// Keeps the even offsets and drops the attributes between them: '^', attribute, 'C', attribute
// becomes "^C" and can be searched for. Rows follow one another with no line break.
std::string ScreenText(const std::string& cells) {
    std::string text;
    for (size_t i = 0; i < cells.size(); i += 2) text += cells[i];
    return text;
}

// GoogleTest builds a new fixture for each test, so a test starts with its own DosMachine and has
// PROBE.EXE in it before its first Run.
class DosPlatform : public ::testing::Test {
  protected:
    void SetUp() override { dos_.Copy(BuiltProgram("PROBE.EXE"), "PROBE.EXE"); }
    DosMachine dos_;
};

// qempack refuses a dos release's names that hold a byte DOSBox cannot
// make on a drive it mounts from a folder; its table of them is DOSBox's.
TEST_F(DosPlatform, TheNamesQempackRefusesAreTheOnesDosBoxCannotMake) {
    DosRun run = dos_.Run({"PROBE names > OUT.TXT"});
    ASSERT_EQ(run.exitCodes[0], 0) << run.Describe();
    std::string expected;
    for (int code = 0x80; code <= 0xFF; ++code) {
        if (!qempack::DosBoxCannotMake(static_cast<uint8_t>(code))) continue;
        expected += "file " + std::to_string(code) + ": 3\r\n";
        expected += "directory " + std::to_string(code) + ": 3\r\n";
    }
    EXPECT_EQ(dos_.Read("OUT.TXT"), expected);
}

TEST_F(DosPlatform, ConsoleWritesTheSameCellsAsTheHost) {
    DosRun run = dos_.Run({"PROBE console > OUT.TXT"});
    ASSERT_EQ(run.exitCodes[0], 0) << run.Describe();

    // The probe calls the same two drawing functions in the same order. Screen and cursor are
    // taken between them because ClearAndWrite draws over what the first one left.
    StartConsoleHeadless();
    WriteAcrossScreen();
    std::string first = HostScreen();
    // One number holds both coordinates: column 5, row 12 gives 512. ConsoleScenario in the probe
    // has to use the same formula.
    int firstCursor = CursorColumn() * 100 + CursorRow();
    ClearAndWrite();
    std::string second = HostScreen();
    int secondCursor = CursorColumn() * 100 + CursorRow();

    EXPECT_EQ(dos_.Read("CONSOLE1.BIN"), first);
    EXPECT_EQ(dos_.Read("CONSOLE2.BIN"), second);
    EXPECT_EQ(dos_.Read("OUT.TXT"), "cursor: " + std::to_string(firstCursor) +
                                        "\r\ncursor: " + std::to_string(secondCursor) + "\r\n");
}

// Text modes stay as they are; any other mode gives way to 80x25 colour
// text.
TEST_F(DosPlatform, ConsoleKeepsTextModesAndLeavesGraphicsForColourText) {
    // The mode set beforehand, then the mode PROBE must report. 1 is 40-column text and 7
    // monochrome text; 0x13 and 0x12 are VGA graphics modes.
    const std::vector<std::pair<int, int>> cases = {{3, 3}, {1, 1}, {7, 7}, {0x13, 3}, {0x12, 3}};
    std::vector<std::string> steps;
    for (size_t i = 0; i < cases.size(); ++i) {
        // to_string writes decimal and the probe's Number reads decimal, so 0x13 travels as "19".
        steps.push_back("PROBE setmode " + std::to_string(cases[i].first));
        // This is a separate run of PROBE, so its console starts in a mode that was already set.
        steps.push_back("PROBE mode > MODE" + std::to_string(i) + ".TXT");
    }
    DosRun run = dos_.Run(steps);
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(dos_.Read("MODE" + std::to_string(i) + ".TXT"),
                  "mode: " + std::to_string(cases[i].second) + "\r\n")
            << "from mode " << cases[i].first << run.Describe();
    }
}

// F1, Home and Delete give a 0 and then their scan codes, 59, 71 and 83; "pending" is printed only
// after a 0. The final q ends the scenario.
TEST_F(DosPlatform, KeysGiveTheirCodesAndExtendedOnesTheirScanCodeNext) {
    dos_.Keys(Typed("a") + Keys{kF1, kHome, kEnter, kBackspace, kEsc, kDelete} + Typed("q"));
    DosRun run = dos_.Run({"PROBE keys > OUT.TXT"});
    ASSERT_EQ(run.exitCodes[0], 0) << run.Describe();
    EXPECT_EQ(dos_.Read("OUT.TXT"),
              "key: 97\r\n"
              "key: 0\r\npending: 1\r\nkey: 59\r\n"
              "key: 0\r\npending: 1\r\nkey: 71\r\n"
              "key: 13\r\nkey: 8\r\nkey: 27\r\n"
              "key: 0\r\npending: 1\r\nkey: 83\r\n"
              "key: 113\r\n");
}

// Ctrl-Break comes through INT 1Bh, Ctrl-C as code 3 in the BIOS buffer:
// either ends the program at the next key read with "^C" and code 255.
TEST_F(DosPlatform, BreakEndsTheProgramAtTheNextKeyRead) {
    for (uint16_t breakKey : {kCtrlBreak, kCtrlC}) {
        DosMachine dos;
        dos.Copy(BuiltProgram("PROBE.EXE"), "PROBE.EXE");
        // The b and q behind the break key must stay unread. Were the break missed, they would be
        // printed and q would end the scenario with code 0.
        dos.Keys(Typed("a") + Keys{breakKey} + Typed("bq"));
        // The "^C" does not go to the redirected OUT.TXT, so it is looked for on the screen, which
        // the save scenario copies without starting the console.
        DosRun run = dos.Run({"PROBE keys > OUT.TXT", "PROBE save"});
        ASSERT_EQ(run.exitCodes[0], 255) << std::hex << breakKey << run.Describe();
        EXPECT_EQ(dos.Read("OUT.TXT"), "key: 97\r\n");
        EXPECT_NE(ScreenText(dos.Read("SCREEN.BIN")).find("^C"), std::string::npos);
    }
}

TEST_F(DosPlatform, FileAndDirectoryServices) {
    DosRun run = dos_.Run({"PROBE files > OUT.TXT"});
    ASSERT_EQ(run.exitCodes[0], 0) << run.Describe();
    // The whole output is compared in order, so a line added to or moved in FilesScenario needs
    // the same change here. Of DOS's numbers, 2 is file not found, 3 path not found, 5 access
    // denied and 18 no more files.
    EXPECT_EQ(dos_.Read("OUT.TXT"),
              "own path: C:\\PROBE.EXE\r\n"
              "current: C:\\\r\n"
              // 5001 bytes: 2500 whole words, the odd byte read but not counted.
              "length A.DAT: 5001\r\n"
              "words A.DAT: 2500\r\n"
              "counted: 2500\r\n"
              "at end: 1\r\n"
              "at end after seek: 0\r\n"
              "counted after seek: 1\r\n"
              "word 1: 5647\r\n"
              // Renaming onto a plain file replaces it and rebinds the handle.
              "renamed bound to C.DAT: 1\r\n"
              "length C.DAT: 10\r\n"
              "first byte C.DAT: 50\r\n"
              "find B.DAT: 18\r\n"
              "find C.DAT after erase: 18\r\n"
              "make existing: 5\r\n"
              "then: 0\r\n"
              "make below missing: 3\r\n"
              "find SUB: 0\r\n"
              "find A.DAT: 0\r\n"
              "find NONE: 18\r\n"
              "find NONE\\X: 3\r\n"
              "find C:: 2\r\n"
              "expand : C:\\\r\n"
              "expand sub: C:\\SUB\r\n"
              "expand sub\\: C:\\SUB\\\r\n"
              "expand C:\\: C:\\\r\n"
              "expand c:/games/./x/../y: C:\\GAMES\\Y\r\n"
              "expand sub\\..\\..\\..\\a.dat: C:\\A.DAT\r\n"
              "expand C:: C:\\\r\n"
              "expand d:foo: D:\\FOO\r\n"
              "current: C:\\SUB\r\n"
              "expand : C:\\SUB\\\r\n"
              "expand ..\\a.dat: C:\\A.DAT\r\n"
              "expand C:x: C:\\SUB\\X\r\n"
              "current: C:\\\r\n"
              "current: C:\\\r\n");
    EXPECT_EQ(dos_.Read("A.DAT").size(), 5001u);
    // B.DAT went away by the rename, C.DAT by the erase through the handle that the rename had
    // bound to it.
    EXPECT_FALSE(dos_.Exists("B.DAT"));
    EXPECT_FALSE(dos_.Exists("C.DAT"));
}

TEST_F(DosPlatform, FailedOperationsEndWithTheReportAndDosNumbers) {
    // The name picks the branch in the probe's FailScenario; the number is expected twice, as the
    // exit code and in the printed report.
    struct Case {
        const char* name;
        int number;
    };
    // 100 is the number for a read that gets fewer bytes than it asked for; 15 is DOS's invalid
    // drive.
    const std::vector<Case> cases = {
        {"open-missing", 2},          {"open-in-missing-dir", 3}, {"read-past-end", 100},
        {"write-read-only", 5},       {"chdir-missing", 3},       {"chdir-file", 3},
        {"chdir-bad-drive", 15},      {"mkdir-existing", 5},      {"erase-missing", 2},
        {"rename-onto-directory", 5},
    };
    std::vector<std::string> steps;
    for (size_t i = 0; i < cases.size(); ++i) {
        steps.push_back(std::string("PROBE fail ") + cases[i].name + " > OUT" + std::to_string(i) +
                        ".TXT");
    }
    DosRun run = dos_.Run(steps);
    for (size_t i = 0; i < cases.size(); ++i) {
        char report[64];
        // Three digits at least, so 5 becomes "005"; 0099:0001 is the probe's kAtProbe.
        snprintf(report, sizeof report, "Runtime error %03d at 0099:0001.\r\n", cases[i].number);
        EXPECT_EQ(run.exitCodes[i], cases[i].number) << cases[i].name << run.Describe();
        EXPECT_EQ(dos_.Read("OUT" + std::to_string(i) + ".TXT"), report) << cases[i].name;
    }
}

// DOS refuses a rename onto an existing name; the file that is there is
// erased first only when it is another file, never the one being renamed.
TEST_F(DosPlatform, RenameOntoItselfUnderAnotherSpellingKeepsTheFile) {
    DosRun run = dos_.Run({"PROBE fail rename-onto-itself > OUT.TXT"});
    EXPECT_EQ(run.exitCodes[0], 5) << run.Describe();
    EXPECT_EQ(dos_.Read("OUT.TXT"), "Runtime error 005 at 0099:0001.\r\n");
    // The scenario wrote ten bytes before the rename, so this length shows that the file was
    // neither erased nor emptied.
    EXPECT_EQ(dos_.Read("A.DAT").size(), 10u);
}

// The critical-error handler keeps the device's code for the report and
// fails the call, never retrying; where DOS allows no failure it gives the
// BIOS's Ctrl-Break vector back before DOS ends the program.
TEST_F(DosPlatform, CriticalErrorsFailTheCallAndKeepTheDeviceCode) {
    DosRun run = dos_.Run({"PROBE critical-fail > FAIL.TXT", "PROBE critical-abort > ABORT.TXT"});
    ASSERT_EQ(run.exitCodes[0], 0) << run.Describe();
    ASSERT_EQ(run.exitCodes[1], 0) << run.Describe();
    // An INT 24h handler answers 3 for fail and 2 for abort. 258 is 0x102, whose low byte is the 2
    // the probe passes in DI.
    EXPECT_EQ(dos_.Read("FAIL.TXT"), "answer: 3\r\nnoted: 258\r\nbreak vector given back: 0\r\n");
    EXPECT_EQ(dos_.Read("ABORT.TXT"), "answer: 2\r\nnoted: 258\r\nbreak vector given back: 1\r\n");
}

}  // namespace
}  // namespace dostest
