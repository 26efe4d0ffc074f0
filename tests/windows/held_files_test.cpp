// What the windows file services use again is what they opened or made:
// the destination held from its acceptance, a stored form read back and a
// program run only while the name still holds the very file written. Wine
// keeps sharing between its own programs alone, so another user's swaps
// are made from the host side, where the probe (programs/files_probe.cpp)
// waits for them at a moment of its choosing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "tests/windows/probe_run.h"
#include "tests/windows/wine_machine.h"

namespace wintest {
namespace {

using Swap = std::function<void(const fs::path& dir)>;

// Runs `commands`, the first of which tell the host side to act ("mark|closed"
// then "wait|swapped"), with `swap` done on the host side in between.
WineRun ProbeWithSwap(WineMachine& wine, const std::string& commands, const fs::path& cwd,
                      const fs::path& signals, const Swap& swap) {
    fs::remove(signals / "closed");
    fs::remove(signals / "swapped");
    std::thread other([&] {
        for (int i = 0; i < 3000 && !fs::exists(signals / "closed"); ++i) usleep(10000);
        swap(signals);
        Put(signals / "swapped", "");
    });
    WineRun run = Probe(wine, commands, cwd);
    other.join();
    return run;
}

std::string Signals(const fs::path& dir) {
    const std::string at = WineMachine::WindowsPath(dir);
    return "mark|" + at + "\\closed\nwait|" + at + "\\swapped\n";
}

TEST(WindowsHeldFiles, TheDestinationFailsAsEnteringItWould) {
    WineMachine wine;
    const fs::path dir = wine.Scratch();
    Put(dir / "plain", "a file");
    struct Row {
        const char* path;
        int number;
    };
    const Row rows[] = {
        {"missing", 3},         // nothing there
        {"missing\\below", 3},  // nor on the way
        {"plain", 3},           // a file is no directory
        {"a*b", 3},             // nor a wildcard a name
        {"Q:\\dest", 15},       // a drive Wine does not have
    };
    for (const Row& row : rows) {
        // Holding never stops; entering stops with what holding gave.
        WineRun run = Probe(wine, std::string("hold|") + row.path + "\nenterdest\n", dir);
        EXPECT_EQ(run.exitCode, row.number) << row.path << "\n" << run.Describe();
        EXPECT_EQ(run.out, Report(row.number, 2)) << row.path;
    }
    EXPECT_EQ(Slurp(dir / "plain"), "a file");
}

// Held, the destination cannot be renamed by a Windows program, and a link
// on the way to it is followed once: the path from the handle names the
// directory it led to.
TEST(WindowsHeldFiles, TheDestinationIsHeldWhereItWasFound) {
    WineMachine wine;
    const fs::path dir = wine.Scratch();
    fs::create_directories(dir / "real");
    fs::create_directory_symlink("real", dir / "chosen");
    const std::string here = WineMachine::WindowsPath(dir);
    WineRun run = Probe(wine,
                        "hold|chosen\n"
                        "enterdest\n"
                        "pwd\n"
                        "movedir|" +
                            here + "\\real|" + here + "\\moved\n" + "cd|" + here +
                            "\n"
                            "enterdest\n"
                            "write|in.txt|x\n",
                        dir);
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    EXPECT_EQ(run.out, "pwd: " + here + "\\real\nmoved: 0\n");
    EXPECT_EQ(Slurp(dir / "real" / "in.txt"), "x");
}

// Another user who owns the destination's parent moves the destination
// away after the first file lands and puts a link to a folder of root's at
// its name; Windows' sharing forbids the move to every Windows program, the
// host below Wine ignores it. The installer never writes into the other
// folder.
TEST(WindowsHeldFiles, ADestinationMovedAwayIsNotFollowed) {
    WineMachine wine;
    const fs::path dir = wine.Scratch();
    fs::create_directories(dir / "dest");
    fs::create_directories(dir / "rootonly");
    const Swap moveAway = [](const fs::path& d) {
        fs::rename(d / "dest", d / "away");
        fs::create_directory_symlink("rootonly", d / "dest");
    };
    WineRun run = ProbeWithSwap(wine,
                                "hold|dest\n"
                                "enterdest\n"
                                "write|first.txt|1\n" +
                                    Signals(dir) +
                                    "enterdest\n"
                                    "write|second.txt|2\n",
                                dir, dir, moveAway);
    EXPECT_EQ(run.exitCode, 5) << run.Describe();
    EXPECT_EQ(run.out, Report(5, 6));
    EXPECT_NE(run.err.find("the destination " + WineMachine::WindowsPath(dir / "dest") +
                           " is no longer the directory the installer opened"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::is_empty(dir / "rootonly"));
    EXPECT_EQ(Slurp(dir / "away" / "first.txt"), "1");
}

// The stored form of a word-form entry, read back just after it was
// written, swapped meanwhile: what is decoded is only ever the file
// written.
TEST(WindowsHeldFiles, AStoredFormIsReadOnlyAsTheFileWritten) {
    WineMachine wine;
    const fs::path dir = wine.Scratch();
    Put(dir / "secret", "root's secret");
    ASSERT_EQ(chmod((dir / "secret").c_str(), 0600), 0);
    Put(dir / "earlier.tx_", "not made by this run");

    WineRun plain =
        Probe(wine, "write|README.TX_|stored\nmade|readme.tx_\nmade|earlier.tx_\n", dir);
    EXPECT_EQ(plain.exitCode, 5) << plain.Describe();
    EXPECT_EQ(plain.out, "made: stored\n" + Report(5, 3));

    struct Row {
        const char* name;
        Swap swap;
        // Said to be no longer the file written; a pipe Wine will not open
        // for reading as a file gets the words of access denied alone.
        bool named = true;
    };
    const Row rows[] = {
        {"another file renamed over it",
         [](const fs::path& d) {
             Put(d / "forged", "forged!");
             fs::rename(d / "forged", d / "README.TX_");
         }},
        {"a link to root's file put in its place",
         [](const fs::path& d) {
             fs::remove(d / "README.TX_");
             fs::create_symlink("secret", d / "README.TX_");
         }},
        {"a pipe put in its place",
         [](const fs::path& d) {
             fs::remove(d / "README.TX_");
             ASSERT_EQ(mkfifo((d / "README.TX_").c_str(), 0666), 0);
         },
         false},
        {"changed in place",
         [](const fs::path& d) { std::ofstream(d / "README.TX_", std::ios::app) << "more"; }},
    };
    for (const Row& row : rows) {
        fs::remove(dir / "README.TX_");
        WineRun run =
            ProbeWithSwap(wine, "write|README.TX_|stored\n" + Signals(dir) + "made|README.TX_\n",
                          dir, dir, row.swap);
        EXPECT_EQ(run.exitCode, 5) << row.name << "\n" << run.Describe();
        EXPECT_EQ(run.out, Report(5, 4)) << row.name;
        EXPECT_EQ(run.err.find(WineMachine::WindowsPath(dir / "README.TX_") +
                               " is no longer the file the installer wrote") != std::string::npos,
                  row.named)
            << row.name << "\n"
            << run.err;
    }
}

// The release's program: run from the held destination, which is its
// current directory, with none of the probe's handles but the standard
// ones; started directly, the same child gets the probe's inheritable file.
TEST(WindowsHeldFiles, TheProgramMadeRunsInTheDestinationWithNoHandleOfTheInstallers) {
    WineMachine wine;
    const fs::path dir = wine.Scratch();
    fs::create_directories(dir / "dest" / "DOCS");
    const std::string here = WineMachine::WindowsPath(dir);
    const std::string report = WineMachine::WindowsPath(WindowsProgram("start_report.exe"));
    WineRun run = Probe(wine,
                        "runmade|\\DOCS\\VIEW.EXE\n"  // nothing marked: nothing run
                        "hold|dest\n"
                        "enterdest\n"
                        "enter|DOCS\n"
                        "program|TEMP.TMP|" +
                            report +
                            "\n"
                            "rename|TEMP.TMP|VIEW.EXE\n"  // as a decoded word form takes its name
                            "inheritable|" +
                            here + "\\leak.txt\n" + "cd|" + here +
                            "\n"
                            "runmade|\\DOCS\\VIEW.EXE\n"
                            "rawrun|" +
                            report + "\n",
                        dir);
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    const size_t started = run.out.find("started: 1\n");
    ASSERT_NE(started, std::string::npos) << run.out;
    const std::string made = run.out.substr(0, started);
    const std::string raw = run.out.substr(started);
    EXPECT_EQ(made.rfind("started: 0\nrenamed: VIEW.EXE\ncwd: " + here + "\\dest\r\n", 0), 0u)
        << made;
    const std::string leak = "\\\\?\\" + here + "\\leak.txt\r\n";
    EXPECT_EQ(made.find(leak), std::string::npos) << "the program made got the probe's file\n"
                                                  << made;
    EXPECT_NE(raw.find(leak), std::string::npos) << raw;
}

// The program swapped between its close and its start, as another user who
// may write the destination could: nothing is run, and the probe stops
// with 5.
TEST(WindowsHeldFiles, AProgramSwappedAfterItsCloseIsNotRun) {
    WineMachine wine;
    const fs::path dir = wine.Scratch();
    fs::create_directories(dir / "dest");
    fs::copy_file(WindowsProgram("exit_with.exe"), dir / "other.exe");
    const std::string report = WineMachine::WindowsPath(WindowsProgram("start_report.exe"));
    struct Row {
        const char* name;
        Swap swap;
    };
    const Row rows[] = {
        {"another program renamed over it",
         [](const fs::path& d) {
             fs::copy_file(d / "other.exe", d / "dest" / "forged");
             fs::rename(d / "dest" / "forged", d / "dest" / "VIEW.EXE");
         }},
        {"a link to another program put in its place",
         [](const fs::path& d) {
             fs::remove(d / "dest" / "VIEW.EXE");
             fs::create_symlink("../other.exe", d / "dest" / "VIEW.EXE");
         }},
        {"changed in place",
         [](const fs::path& d) { std::ofstream(d / "dest" / "VIEW.EXE", std::ios::app) << "x"; }},
        {"removed", [](const fs::path& d) { fs::remove(d / "dest" / "VIEW.EXE"); }},
    };
    for (const Row& row : rows) {
        fs::remove(dir / "dest" / "VIEW.EXE");
        WineRun run = ProbeWithSwap(wine,
                                    "hold|dest\nenterdest\nprogram|VIEW.EXE|" + report + "\n" +
                                        Signals(dir) + "runmade|\\VIEW.EXE\n",
                                    dir, dir, row.swap);
        EXPECT_EQ(run.exitCode, 5) << row.name << "\n" << run.Describe();
        EXPECT_EQ(run.out, Report(5, 6)) << row.name;
        EXPECT_NE(run.err.find(WineMachine::WindowsPath(dir / "dest" / "VIEW.EXE") +
                               " is no longer the file the installer wrote"),
                  std::string::npos)
            << row.name << "\n"
            << run.err;
    }
}

}  // namespace
}  // namespace wintest
