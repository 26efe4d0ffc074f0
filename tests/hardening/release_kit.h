// What the hardening tests build on: small releases of their own made with
// qempack, the installer run from them in a pseudo-terminal stage by stage,
// and the conditions a run can meet on a real machine (a full or
// write-protected disk, a file that cannot be erased, a user without
// permission) made to happen for real.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness/pty_harness.h"

namespace hardening {

namespace fs = std::filesystem;

// Generous: sanitized builds run on a busy machine; every wait returns as
// soon as its condition holds.
constexpr qemtest::Millis kStage{30000};

// ---- Releases -----------------------------------------------------------

struct Entry {
    enum Kind { kFile, kDirectory, kWordForm } kind;
    std::string name;     // the stored name; a word-form name ends in '_'
    std::string content;  // a file's bytes (the decoded bytes for word form)
};

// Bytes that tell their position, so that a shifted or mixed-up copy shows.
std::string Pattern(size_t size, uint32_t seed);

struct Release {
    fs::path installer;
    std::vector<Entry> entries;
    uint64_t imageLength;  // where the payload starts
    std::string payload;   // the bytes behind the image, as packed
};

struct ReleaseOptions {
    std::string viewer = "\\VIEW.SH";
    // Pads the program image to this length (0: as linked).
    uint32_t imageSize = 0;
    // The manifest's compression ("": stored, the setting left out).
    std::string compression = {};
};

// Writes the sources and a manifest into `folder`/release and builds
// `folder`/install.run with qempack.
Release BuildRelease(const fs::path& folder, const std::vector<Entry>& entries,
                     const ReleaseOptions& options = {});

// Damages the built installer as a download could: one byte of its payload,
// `at` bytes behind the payload offset, is changed (in `payload` too).
void FlipPayloadByte(Release& release, uint64_t at);

// The tree a whole install leaves below the destination: relative path
// ("DOCS/README.TXC") to bytes.
std::map<std::string, std::string> InstalledTree(const std::vector<Entry>& entries);
// Every regular file below `root`, the same way.
std::map<std::string, std::string> TreeOf(const fs::path& root);

// A viewer that tells it ran, by writing its process id into `mark`, and
// ends (or, with `wait`, sleeps a minute).
std::string ViewerScript(const std::string& mark, bool wait = false);

std::string ReadBytes(const fs::path& path);
void WriteBytes(const fs::path& path, const std::string& bytes);

// ---- Scratch folders and the machine's conditions ------------------------

// A folder below /tmp (or below `parent`), readable by every user, removed
// with everything in it, mounts included.
class Scratch {
  public:
    explicit Scratch(const fs::path& parent = "/tmp");
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

// Mounts need a mount namespace of this process's own, so that none of them
// outlives the test or shows elsewhere. False (with the reason) when the
// machine does not allow it; the tests that need mounts then skip.
bool PrivateMounts(std::string* why = nullptr);
// A tmpfs of `bytes` at `dir` (made if missing).
void MountSmallDisk(const fs::path& dir, uint64_t bytes);
// `dir` seen write-protected: a read-only bind mount over itself.
void WriteProtect(const fs::path& dir);
// A name that cannot be erased or renamed over: a bind mount over itself.
void PinInPlace(const fs::path& entry);
// Undoes every mount below `dir`.
void UnmountBelow(const fs::path& dir);

// Runs a shell command as the unprivileged user, another user of the same
// machine; true when it succeeded.
bool AsNobody(const std::string& command);

// Gives `path` (and, with `tree`, everything below) to the unprivileged user.
void GiveToNobody(const fs::path& path, bool tree = false);

// ---- Running the installer --------------------------------------------

struct RunOptions {
    fs::path startDir = {};     // where the installer starts and leaves its archive copy
    bool unprivileged = false;  // as user nobody, for whom permissions count
    std::vector<std::pair<std::string, std::string>> env = {};
    // Writes to files whose name ends in this are slowed down (see
    // io_pacer.cpp), so that a signal can be sent while one is copied.
    std::string paceWritesTo = {};
    // A command the installer is started through, its path and arguments
    // before the installer's (the execveat filter, an emulator).
    std::vector<std::string> through = {};
    // The terminal answers palette queries, so the installer draws in the
    // palette tier and must put the terminal's palette back.
    bool palette = false;
};

// The environment that slows the run's writes down as `options` asks, added
// to `env`; nothing when it asks for no pacing.
void AddPacing(const RunOptions& options, std::vector<std::pair<std::string, std::string>>& env);

class InstallerRun {
  public:
    InstallerRun(const Release& release, const RunOptions& options);

    // Each waits for the stage to show; false (the screen in `Dump`) when it
    // does not.
    bool AtEditor();
    bool AtPanel();
    bool AtDone();

    // Types a destination and Enter, then waits for the release panel.
    bool Destination(const std::string& typed);
    void Key(std::string_view bytes = " ") { program_->Send(bytes); }

    qemtest::ExitStatus End(qemtest::Millis timeout = kStage);

    // What the installer wrote to standard output: the failure report.
    std::string Report() const;
    // The failure report's number, or -1 when the report is not one.
    int ReportedNumber() const;
    // The last full screen the installer drew before it gave the terminal
    // back, rebuilt from its output.
    std::unique_ptr<qemtest::Screen> LastDrawnScreen() const;
    // Whether the terminal is as it was before the run: its modes, the
    // normal screen, a visible cursor, its palette. Empty when it is; else
    // what is not.
    std::string TerminalProblems() const;
    std::string Dump() const;

    qemtest::PtyProgram& program() { return *program_; }

  private:
    fs::path reportPath_;
    std::unique_ptr<qemtest::PtyProgram> program_;
};

// ---- Running the installer from a script --------------------------------

// What a run from plain pipes gave.
struct PipeOutcome {
    int exitCode;     // 128 + the signal when it was killed
    std::string out;  // standard output: the failure report
    std::string err;  // standard error
};

// Runs the installer with `args` as a script would: in a session of its
// own, with no terminal at all, standard input from /dev/null and both
// outputs into pipes. With `atPanel`, standard error is a pipe already
// full, so the run stops at its first line there (the release panel's,
// with --verbose) until `atPanel` has run.
PipeOutcome RunFromPipe(const Release& release, const std::vector<std::string>& args,
                        const RunOptions& options, const std::function<void()>& atPanel = nullptr);

}  // namespace hardening
