// `build` run as root where others can write: the output never replaces a
// device, a pipe or a file the build reads; a manifest that is no regular
// file or too large is refused without waiting on it; no message carries a
// code that acts on the terminal; and a build ended by a signal leaves none
// of its temporary files behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/terminal/cp437.h"
#include "tests/qempack/release_fixture.h"
#include "tools/qempack/build.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/manifest.h"

// Interrupted copies this list into the environment of the build it starts. POSIX leaves the
// declaration to the program.
extern char** environ;

namespace qempack {
namespace {

namespace fs = std::filesystem;
using qempack_test::FileEntry;
using qempack_test::HostSettings;
using qempack_test::ReadFile;
using qempack_test::RunProgram;
using qempack_test::ScratchFolder;
using qempack_test::TreeEntry;
using qempack_test::WriteFile;
using qempack_test::WriteManifest;

// Swaps the first occurrence of `from`, which has to be in `text`: if it is missing, find gives
// npos and replace throws std::out_of_range, so a changed fixture stops the test.
std::string Replacing(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

// Whatever stands at a path, to tell that a refused build left it alone.
struct Found {
    // Holds the kind of file as well as its permissions, so a pipe replaced by a regular file
    // compares unequal.
    mode_t mode;
    dev_t rdev;
    std::string bytes;
    bool operator==(const Found&) const = default;
};

// lstat looks at a symbolic link itself, not at what it leads to. Bytes are read for regular files
// alone, since reading a pipe would wait for a writer. A missing path gets a value of its own, so
// a file that appears or vanishes shows as a difference.
Found FoundAt(const fs::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return Found{0, 0, "(nothing)"};
    return Found{st.st_mode, st.st_rdev, S_ISREG(st.st_mode) ? ReadFile(path) : ""};
}

// Looks at the names directly in `folder`, not in its subfolders, and finds the mark anywhere in a
// name.
bool LeftTemporaries(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".qempack-") != std::string::npos) return true;
    }
    return false;
}

struct OutputCase {
    const char* what;
    // Makes what stands at the output path; gives the path, or nothing to
    // skip the case.
    std::function<std::optional<fs::path>(const ScratchFolder&)> place;
    std::string message;  // after "<output>: ", the folder's path left out
};

// gtest finds this through the type's namespace; without it a failing case would be printed as raw
// bytes.
void PrintTo(const OutputCase& c, std::ostream* out) {
    *out << c.what;
}

// Makes a node of its own with the numbers Linux gives /dev/null, so a build that did replace it
// would not touch the system's. mknod needs privilege for a device, hence the empty result for an
// ordinary user.
std::optional<fs::path> DeviceNode(const ScratchFolder& folder) {
    const fs::path node = folder / "null";
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return std::nullopt;
    return node;
}

class OutputRefusal : public testing::TestWithParam<OutputCase> {};

// Notes what stands at the output and at the inputs, runs the build in this process, and compares
// the message and the files afterwards.
TEST_P(OutputRefusal, LeavesItAsItWas) {
    ScratchFolder folder;
    WriteFile(folder / "a.txt", "alpha\n");
    const fs::path manifest = WriteManifest(folder, HostSettings() + FileEntry("A.TXT", "a.txt"));
    // Comes after the sources and the manifest are written, because some cases link to them.
    const std::optional<fs::path> out = GetParam().place(folder);
    if (!out) GTEST_SKIP() << "no right to make a device node here";
    // The inputs are watched beside the output: when the output is a symbolic link, FoundAt sees
    // just the link, and a write through it would show in a.txt.
    const std::vector<fs::path> watched = {*out, manifest, folder / "a.txt", folder / "blank.bin"};
    std::vector<Found> before;
    for (const fs::path& path : watched) before.push_back(FoundAt(path));
    // Stays if Build returns without a failure, so that the comparison below fails with a readable
    // text.
    std::string message = "(built)";
    try {
        // The third field, the folder of targets, is left empty. The expected message is about the
        // output, so that check has to come before a missing target could be reported.
        Build(BuildOptions{manifest, *out, std::nullopt, false, {}});
    } catch (const Failure& e) {
        message = e.what();
    }
    // The scratch folder's path is cut out wherever it occurs, so that the cases can spell their
    // messages without it. Each turn removes one occurrence, which ends the loop.
    for (size_t at; (at = message.find(folder.path().string() + "/")) != std::string::npos;) {
        message.replace(at, folder.path().string().size() + 1, "");
    }
    // For the link to a source the whole text is "link: is the source a.txt (release.toml:8),
    // which the build reads: give the installer another name".
    EXPECT_EQ(message, out->filename().string() + ": " + GetParam().message);
    for (size_t i = 0; i < watched.size(); ++i) {
        EXPECT_EQ(FoundAt(watched[i]), before[i]) << watched[i];
    }
    EXPECT_FALSE(LeftTemporaries(folder.path()));
}

const std::string kReads = ", which the build reads: give the installer another name";
const std::string kNotReplaced =
    ", which an installer must not replace; give the installer's "
    "file name";

// The numbers after release.toml are lines of the manifest: HostSettings takes six, with the
// splash screen on the sixth, and the source stands on the second line after them. A setting added
// to the fixture moves them.
INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputRefusal,
    testing::Values(OutputCase{"the manifest",
                               [](const ScratchFolder& f) { return f / "release.toml"; },
                               "is the manifest release.toml" + kReads},
                    OutputCase{"a source", [](const ScratchFolder& f) { return f / "a.txt"; },
                               "is the source a.txt (release.toml:8)" + kReads},
                    OutputCase{"the splash screen",
                               [](const ScratchFolder& f) { return f / "blank.bin"; },
                               "is the splash screen blank.bin (release.toml:6)" + kReads},
                    OutputCase{"a symbolic link to a source",
                               [](const ScratchFolder& f) {
                                   // The link's target is relative to the folder the link is in,
                                   // so it leads to the a.txt beside it.
                                   fs::create_symlink("a.txt", f / "link");
                                   return f / "link";
                               },
                               "is the source a.txt (release.toml:8)" + kReads},
                    OutputCase{"a hard link to the manifest",
                               [](const ScratchFolder& f) {
                                   // A hard link is a second name with nothing to follow, so
                                   // comparing resolved paths would not show that this is the
                                   // manifest. The file's identity has to be compared.
                                   fs::create_hard_link(f / "release.toml", f / "other.toml");
                                   return f / "other.toml";
                               },
                               "is the manifest release.toml" + kReads},
                    OutputCase{"a named pipe",
                               [](const ScratchFolder& f) -> std::optional<fs::path> {
                                   // The return type is written out here because the two returns
                                   // differ in type. Opening a pipe to write waits for a reader,
                                   // so a build that opened this one would hang.
                                   if (mkfifo((f / "pipe").c_str(), 0666) != 0) return std::nullopt;
                                   return f / "pipe";
                               },
                               "is a named pipe" + kNotReplaced},
                    OutputCase{"a device", DeviceNode, "is a device" + kNotReplaced},
                    OutputCase{"a symbolic link to a device",
                               [](const ScratchFolder& f) -> std::optional<fs::path> {
                                   // Makes the node first and skips the case when that is not
                                   // allowed; the link then leads to it by its relative name.
                                   if (!DeviceNode(f)) return std::nullopt;
                                   fs::create_symlink("null", f / "to-null");
                                   return f / "to-null";
                               },
                               "leads to a device" + kNotReplaced},
                    OutputCase{"a folder",
                               [](const ScratchFolder& f) {
                                   fs::create_directory(f / "dir");
                                   return f / "dir";
                               },
                               "is a folder; give the installer's file name"}),
    [](const testing::TestParamInfo<OutputCase>& p) {
        // gtest takes letters, digits and underscores in a test's name, while these descriptions
        // have spaces.
        return qempack_test::CaseName(p.param.what);
    });

// The manifest is read only when it is a regular file of a manifest's size:
// a named pipe would hold the build until someone wrote to it.
TEST(ManifestFile, OnlyARegularFileWithinTheLimitIsRead) {
    ScratchFolder folder;
    ASSERT_EQ(mkfifo((folder / "pipe.toml").c_str(), 0644), 0);
    // One byte over the limit: 32 * 1024 * 1024 + 1 = 33554433. Blank lines are valid TOML, so the
    // size is what has to cause the refusal.
    WriteFile(folder / "huge.toml", std::string(32 * 1024 * 1024 + 1, '\n'));
    // /dev/zero never comes to an end and reports no size, so a limit on the size alone would not
    // keep it out.
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {folder / "pipe.toml", "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {folder / "huge.toml", "it is 33554433 bytes, more than the 33554432 a manifest may hold"},
    };
    for (const auto& [path, reason] : cases) {
        try {
            ReadManifest(path);
            ADD_FAILURE() << path << " was read";
        } catch (const Failure& e) {
            EXPECT_EQ(std::string(e.what()),
                      path.string() + ": cannot read the manifest: " + reason);
        }
    }
}

// True when `text` is UTF-8 with no C0 code but the line end, no DEL and no
// C1 code: nothing a terminal would act on.
bool Harmless(const std::string& text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t at = 0; at < text.size();) {
        uint32_t code = 0;
        // The two special results are no lengths and must be ruled out before `at` moves on. A
        // lone byte 9Bh ends here, as it is not UTF-8.
        const size_t length = DecodeUtf8(bytes + at, text.size() - at, &code);
        if (length == kUtf8Incomplete || length == kUtf8Invalid) return false;
        // The second range takes in DEL (7Fh) and the C1 codes 80h to 9Fh, so U+009B is caught
        // even when it is properly encoded.
        if ((code < 0x20 && code != '\n') || (code >= 0x7F && code <= 0x9F)) return false;
        at += length;
    }
    return true;
}

struct Noisy {
    const char* what;
    std::string manifest;
    std::string shown;  // how the message shows the codes
};

void PrintTo(const Noisy& c, std::ostream* out) {
    *out << c.what;
}

class MessageCodes : public testing::TestWithParam<Noisy> {};

// Runs the program itself, since what counts is the text that reaches standard error. The name
// below is written as two literals because a hex escape takes all the hex digits that follow:
// "\x9b1" would be one escape.
TEST_P(MessageCodes, AreShownEscaped) {
    ScratchFolder folder;
    WriteFile(folder / "a.txt", "alpha\n");
    // A file name may hold any byte: here ESC and a lone 9Bh, which an
    // 8-bit terminal takes for a control sequence introducer.
    WriteFile(folder / "tree" /
                  "x\x1b[2J\x9b"
                  "1m",
              "x");
    const fs::path manifest = WriteManifest(folder, GetParam().manifest);
    const qempack_test::Outcome outcome = RunProgram(
        {QEMPACK_EXE, "build", manifest.string(), "-o", (folder / "install.run").string(), "-q"});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(Harmless(outcome.err)) << outcome.err;
    // The codes must be shown, not dropped: a message that left them out would pass the check
    // above.
    EXPECT_NE(outcome.err.find(GetParam().shown), std::string::npos) << outcome.err;
}

const std::string kOneFile = FileEntry("A.TXT", "a.txt");

INSTANTIATE_TEST_SUITE_P(
    Build, MessageCodes,
    testing::Values(Noisy{"escape and bell in the releaser",
                          Replacing(HostSettings(), "TESTERS", "\\u001b]0;owned\\u0007") + kOneFile,
                          "releaser name \"\\x1B]0;owned\\x07\" has a character that CP437 lacks"},
                    Noisy{"C1 code in the splash name",
                          Replacing(HostSettings(), "blank.bin", "x\\u009b31m.ans") + kOneFile,
                          "x\\u009B31m.ans: cannot open"},
                    Noisy{"delete in a source name",
                          HostSettings() + FileEntry("A.TXT", "gone\\u007f.txt"),
                          "gone\\x7F.txt: No such file"},
                    Noisy{"raw bytes in a file name of a tree", HostSettings() + TreeEntry("tree"),
                          "tree/x\\x1B[2J\\x9B1m has a name holding a control character"},
                    Noisy{"raw bytes in a file name of a dos tree",
                          Replacing(HostSettings(), "\"host\"", "\"dos\"") + TreeEntry("tree"),
                          "tree/x\\x1B[2J\\x9B1m has a name with a character that CP437 lacks"}),
    [](const testing::TestParamInfo<Noisy>& p) { return qempack_test::CaseName(p.param.what); });

// A target folder whose link step writes into the scratch folder, says it
// is running and then waits: a build that is certainly mid-way.
void WriteSlowTarget(const fs::path& lib) {
    WriteFile(lib / "host" / "target.txt",
              "objformat elf64-x86-64\nobjarch i386:x86-64\nlink /bin/sh @DIR@/slow.sh @WORK@\n");
    // The file in a subfolder makes the clean-up go deeper than one level. The process number is
    // moved into place under its final name, so the test cannot read it half written. exec lets
    // sleep keep the shell's number, which is the one the test checks later.
    WriteFile(lib / "host" / "slow.sh",
              "mkdir \"$1/objects\" && echo partial > \"$1/objects/part.o\"\n"
              "echo $$ > \"$READY.new\" && mv \"$READY.new\" \"$READY\"\n"
              "exec sleep 60\n");
}

class Interrupted : public testing::TestWithParam<int> {};

TEST_P(Interrupted, BuildLeavesNoTemporaryFiles) {
    const int signal = GetParam();
    ScratchFolder folder;
    WriteFile(folder / "a.txt", "alpha\n");
    const fs::path manifest = WriteManifest(folder, HostSettings() + kOneFile);
    WriteSlowTarget(folder / "lib");
    // The build gets a temporary folder of its own, so that an empty one afterwards proves the
    // clean-up.
    const fs::path scratch = folder / "tmp";
    fs::create_directory(scratch);
    const fs::path ready = folder / "ready";
    const std::string out = (folder / "install.run").string();
    const std::string libDir = (folder / "lib").string();
    std::vector<std::string> args = {
        QEMPACK_EXE, "build", manifest.string(), "-o", out, "--lib-dir", libDir, "-q"};
    std::vector<std::string> env = {"TMPDIR=" + scratch.string(), "READY=" + ready.string()};
    // An inherited TMPDIR is left out, as with two entries it would be uncertain which one the
    // build obeys.
    for (char** at = environ; *at; ++at) {
        if (!std::string_view(*at).starts_with("TMPDIR=")) env.emplace_back(*at);
    }
    // posix_spawn wants arrays of writable pointers ending in a null. They point into `args` and
    // `env`, which must not change from here on.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Whatever the test runner ignores, the build sees the signal.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without this flag the set of signals given above has no effect.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), envp.data()), 0);
    posix_spawnattr_destroy(&attributes);
    // Waits 600 times 50 ms, thus up to 30 seconds, which is less than the 60 the link step
    // sleeps.
    for (int wait = 0; wait < 600 && !fs::exists(ready); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(fs::exists(ready)) << "the link step never started";
    const pid_t linker = std::stoi(ReadFile(ready));
    // Shows that there is something to clean up, in the scratch folder and beside the output.
    // Without it the checks after the signal would also pass for a build that had made nothing
    // yet.
    EXPECT_FALSE(fs::is_empty(scratch));
    EXPECT_TRUE(LeftTemporaries(folder.path()));

    // The signal goes to the build alone, not to a process group as from a terminal, so the build
    // itself has to end its link step.
    ASSERT_EQ(kill(pid, signal), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The build must die of the signal and not exit with a code, so that whoever started it can
    // see that it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    EXPECT_TRUE(fs::is_empty(scratch));
    EXPECT_FALSE(LeftTemporaries(folder.path()));
    EXPECT_FALSE(fs::exists(out));
    // The link step was ended with the build, not left running.
    const bool linkerLeft = kill(linker, 0) == 0;
    // Signal 0 sends nothing and tells whether the process exists. One that has ended but has not
    // been waited for still counts as existing.
    EXPECT_FALSE(linkerLeft);
    // The expectation above does not stop the test, so a sleep that was left behind is ended here.
    if (linkerLeft) kill(linker, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& p) {
                             // Gives the names INT and TERM.
                             return std::string(sigabbrev_np(p.param));
                         });

}  // namespace
}  // namespace qempack
