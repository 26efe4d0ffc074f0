// What the end-to-end tests of the sample installer share: the sample
// release as the build made it, scratch folders, the installer started in a
// pseudo-terminal as a user starts it from a shell, and the screens it is
// meant to show at each stage.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/harness/pty_harness.h"
#include "tests/sample/pc_screen.h"

namespace sample_test {

namespace fs = std::filesystem;

// Generous enough for a sanitizer build on a busy machine; every wait ends
// as soon as its condition holds.
constexpr qemtest::Millis kStage{30000};

// What a shell has shown before the installer starts: its prompt with the
// command, and the line end of the Enter that ran it.
inline constexpr const char* kShellLine = "$ install.run\r\n";
// Where the installer's start-up lines land below it: it writes a line end
// first.
constexpr int kFirstStartupRow = 3;

// The sample release as the build left it.
struct SampleRelease {
    fs::path installer;
    std::vector<std::string> names;  // the file table's names, in order
    std::vector<fs::path> sources;   // the files they are made from
    std::string releaser, date, time;

    // The files back to back: what the installer carries behind its image.
    std::string Payload() const;
    size_t ImageLength() const;
};
const SampleRelease& Sample();

// A fresh folder under /tmp, readable by everyone (a test may run the
// installer as another user), removed with everything in it at the end.
class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    // Makes a folder below this one and returns its path.
    fs::path Make(const std::string& name) const;

  private:
    fs::path path_;
};

std::string ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const std::string& bytes);
// Every entry below `root`, "relative/path" for files and "relative/path/"
// for folders, in order.
std::vector<std::string> ListTree(const fs::path& root);

// The DOS form of an absolute host path, as the installer's path expansion
// gives it for entries that exist: "C:" and the components as on disk, joined by '\\'.
std::string DosPath(const fs::path& hostPath);

// Starts `argv` (the sample installer when empty) in an 80x25 terminal
// below a shell line, from `cwd`.
struct Start {
    fs::path cwd{};
    std::vector<std::string> argv{};
    std::string stdoutPath{};  // standard output to this file, not the terminal
    int rows = kRows;
    int cols = kColumns;
    std::vector<std::pair<std::string, std::string>> env{};  // set over the inherited one
};
std::unique_ptr<qemtest::PtyProgram> StartInstaller(const Start& start);

// The screens of an install as the installer draws them.
const TextScreen& Background();
// The destination prompt with `text` in the field.
TextScreen PromptScreen(const std::string& text = "");
// The release panel, shown after `typed` was accepted.
TextScreen PanelScreen(const std::string& typed);
// After the last entry: the full bar and the log window's five rows.
TextScreen EndScreen(const std::vector<std::string>& logRows);
// The log window of the sample after "done!".
std::vector<std::string> SampleEndLog();

// Waits until the terminal shows `expected` (within its size); on failure
// the cells that differ and the whole screen's text.
testing::AssertionResult WaitForScreen(qemtest::PtyProgram& program, const TextScreen& expected,
                                       qemtest::Millis timeout = kStage);
// The cursor as the line editor leaves it while waiting for a key.
testing::AssertionResult EditorCursorAt(const qemtest::Screen& screen, int column);
// The cursor settles after the cells it follows: a change is drawn first and
// the cursor moved back to the edit position after it, so wait for both.
testing::AssertionResult WaitForEditorCursor(qemtest::PtyProgram& program, int column);

// The alternate screen as it stood when the program gave the terminal back
// for the last time: replays the output up to there. Null when the program
// never took the alternate screen.
std::unique_ptr<qemtest::Screen> ScreenAtRelease(const std::string& output);

// The first `count` start-up lines below the shell line, the first letter of
// each word in light green and the rest in green, on the terminal's own
// background; `afterLast` is what follows the last of them on its row.
void ExpectStartupLines(const qemtest::Screen& screen, int count, const std::string& afterLast);

// The failure report the installer writes for `number` at `place`.
std::string FailureReport(int number, uint32_t place);

// Runs a command to its end, its output collected; the exit code, or -1.
struct Outcome {
    int exitCode;
    std::string output;
};
Outcome RunCommand(const std::vector<std::string>& argv);

// Builds a host installer with qempack from manifest entries (TOML) and
// settings; the sample's background art is its splash screen.
fs::path BuildInstaller(const ScratchFolder& folder, const std::string& name,
                        const std::string& viewer, const std::string& entries);

// The sample release built by qempack with `compression` into `folder`.
fs::path BuildPackedSample(const ScratchFolder& folder, const std::string& compression);

}  // namespace sample_test
