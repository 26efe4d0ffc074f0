// A monkey at the keyboard: runs of the installer in a pseudo-terminal fed
// random keys at random moments (text, editing keys, terminal sequences of
// every kind, control codes, UTF-8, Ctrl-C), from the first byte on, fades
// included. Each run must end by one of the ways the exit table knows (0,
// 255 after Ctrl-C, or a failure with its report), with the terminal given
// back, and a release it installed must be whole.
//
// The runs are repeatable: a seed makes each one. QEM_MONKEY_SEED=n runs
// that seed alone, to replay a failure.
//
// No key the monkey types can name a directory outside the start folder
// ('.', '/', '\', ':' and the keypad's '.' and '/' are never typed, nor
// wildcards, which would make the editor reopen on a full path), and the
// runs are made by an unprivileged user, for whom the rest of the machine
// is closed anyway.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <sstream>

#include "tests/hardening/release_kit.h"

namespace hardening {
namespace {

// Whole keys as terminals send them; single bytes come from the ranges
// below.
const std::vector<std::string> kSequences = {
    "\x1b[A",
    "\x1b[B",
    "\x1b[C",
    "\x1b[D",
    "\x1b[H",
    "\x1b[F",
    "\x1bOH",
    "\x1bOF",
    "\x1b[1~",
    "\x1b[4~",
    "\x1b[7~",
    "\x1b[8~",
    "\x1b[2~",
    "\x1b[3~",
    "\x1b[5~",
    "\x1b[6~",
    "\x1b[3;5~",
    "\x1b[1;5C",
    "\x1b[1;2D",
    "\x1bOA",
    "\x1bO5D",
    "\x1bOP",
    "\x1bOQ",
    "\x1b[11~",
    "\x1b[15~",
    "\x1b[21~",
    "\x1b[24~",
    "\x1b[[A",
    "\x1b[[E",
    "\x1b[Z",
    "\x1b[2$",
    "\x1b[3^",
    "\x1b[7@",
    "\x1bOM",
    "\x1bOp",
    "\x1bOy",
    "\x1bOj",  // keypad, application mode
    "\x1b[12;40R",
    "\x1b[<0;10;5M",
    "\x1b[M !!",
    "\x1b[?1;2c",  // replies and mouse reports
    "\x1b[200~",
    "\x1b[201~",
    "\x1b[99;99;99;99;99~",
    "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13A",
    "\x1b\x1b[A",
    "\x1bx",
    "\x1bZ",
    "\x1b[",
    "\x1bO",
    "\x1b]0;title\x07",
    "\xc3\xbc",
    "\xc3\xa9",
    "\xe2\x82\xac",
    "\xe6\x97\xa5",
    "\xf0\x9f\x98\x80",  // UTF-8
    "\xff",
    "\xc3",
    "\x80",
    "\xe2\x82",  // broken UTF-8
};

bool Typable(char c) {
    return c != '.' && c != '/' && c != '\\' && c != ':' && c != '*' && c != '?';
}

struct Token {
    std::string bytes;
    int pauseMillis;
};

// One run's keys. Enter, Esc and Ctrl-C are rarer than text, so that most
// runs get past the editor and some reach the end.
std::vector<Token> MonkeyKeys(uint32_t seed) {
    std::mt19937 random(seed);
    auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::vector<Token> keys;
    const int count = 10 + below(50);
    for (int i = 0; i < count; ++i) {
        const int kind = below(100);
        std::string bytes;
        if (kind < 35) {
            char c;
            do c = static_cast<char>(0x20 + below(0x5F));
            while (!Typable(c));
            bytes = std::string(1, c);
        } else if (kind < 60) {
            bytes = kSequences[static_cast<size_t>(below(static_cast<int>(kSequences.size())))];
        } else if (kind < 70) {
            bytes = below(2) == 0 ? "\x7f" : "\x08";
        } else if (kind < 80) {
            bytes = below(3) == 0 ? "\n" : "\r";
        } else if (kind < 83) {
            bytes = "\x1b";
        } else if (kind < 85) {
            bytes = "\x03";
        } else {
            // Any other control code, Tab, NUL and the rest.
            char c;
            do c = static_cast<char>(below(0x20));
            while (c == 0x03 || c == 0x1b || c == '\r' || c == '\n');
            bytes = std::string(1, c);
        }
        // Some keys come in a burst, some after a pause longer than the
        // one that tells a lone Esc from a sequence.
        keys.push_back({bytes, below(4) == 0 ? 0 : below(80)});
    }
    return keys;
}

std::string Describe(const std::vector<Token>& keys) {
    std::ostringstream out;
    for (const Token& key : keys) {
        for (unsigned char c : key.bytes) {
            if (c >= 0x21 && c < 0x7F) {
                out << c;
            } else {
                char hex[8];
                snprintf(hex, sizeof hex, "<%02X>", c);
                out << hex;
            }
        }
        out << " +" << key.pauseMillis << "ms ";
    }
    return out.str();
}

// Takes in the program's output for the whole of `pause`.
void PumpFor(qemtest::PtyProgram& program, qemtest::Millis pause) {
    const auto until = std::chrono::steady_clock::now() + pause;
    for (auto now = std::chrono::steady_clock::now(); now < until;
         now = std::chrono::steady_clock::now()) {
        program.Pump(std::chrono::duration_cast<qemtest::Millis>(until - now));
    }
}

// Odd seeds run on a terminal that answers palette queries, so that the
// palette tier's way back is tried at every way out as well.
void MonkeyRun(uint32_t seed) {
    const bool palette = seed % 2 == 1;
    SCOPED_TRACE("seed " + std::to_string(seed) + (palette ? ", palette tier" : ""));
    Scratch scratch;
    const fs::path start = scratch / "start";
    fs::create_directories(start);
    const fs::path mark = scratch / "viewer-ran";
    const std::vector<Entry> entries = {{Entry::kFile, "FIRST.TXT", Pattern(3000, 1)},
                                        {Entry::kFile, "VIEW.SH", ViewerScript(mark.string())},
                                        {Entry::kDirectory, "SUB", ""},
                                        {Entry::kFile, "SECOND.DAT", Pattern(9000, 2)}};
    const Release release = BuildRelease(scratch / "build", entries);
    const bool unprivileged = geteuid() == 0;
    if (unprivileged) {
        GiveToNobody(start);
        GiveToNobody(scratch.path());  // the viewer's mark goes here
    }

    const std::vector<Token> keys = MonkeyKeys(seed);
    SCOPED_TRACE("keys " + Describe(keys));
    InstallerRun run(release,
                     {.startDir = start, .unprivileged = unprivileged, .palette = palette});
    qemtest::PtyProgram& program = run.program();
    // Keys typed before a program has taken its terminal meet the
    // terminal's own line discipline, which is no part of the installer.
    ASSERT_TRUE(program.WaitForText("separated installation package", kStage)) << run.Dump();
    for (const Token& key : keys) {
        if (!program.Running()) break;
        program.Send(key.bytes);
        PumpFor(program, qemtest::Millis{key.pauseMillis});
    }
    // Whatever stage the keys left it in, Esc and more keys take it to an
    // end: Esc leaves the editor, any key passes the panel and the last wait.
    for (int i = 0; i < 100 && program.Running(); ++i) {
        program.Send(qemtest::keys::kEsc);
        PumpFor(program, qemtest::Millis{100});
    }
    const qemtest::ExitStatus status = run.End();
    ASSERT_TRUE(status.exited) << status.Describe() << "\n" << run.Dump();
    EXPECT_EQ(run.TerminalProblems(), "") << run.Dump();

    const fs::path archive = start / "TEMPINST.QEM";
    if (status.code == 0) {
        EXPECT_EQ(run.Report(), "");
        EXPECT_FALSE(fs::exists(archive)) << "an orderly end leaves no archive copy";
    } else if (status.code == 255) {
        EXPECT_TRUE(program.screen().Contains("^C")) << run.Dump();
    } else {
        EXPECT_EQ(run.ReportedNumber(), status.code) << run.Report();
    }
    // Every file it installed lies below the start folder, and is whole:
    // Ctrl-C is acted on at the next console write, after the file that is
    // being copied.
    const std::map<std::string, std::string> expected = InstalledTree(entries);
    bool viewerInstalled = false;
    for (const auto& [path, bytes] : TreeOf(start)) {
        if (path == "TEMPINST.QEM") continue;
        const std::string* wanted = nullptr;
        for (const auto& [within, content] : expected) {
            if (path == within || path.ends_with("/" + within)) wanted = &content;
        }
        if (wanted == nullptr) {
            ADD_FAILURE() << "unexpected file " << path;
            continue;
        }
        viewerInstalled |= path.ends_with("VIEW.SH");
        if (status.code == 0 || status.code == 255) {
            EXPECT_TRUE(bytes == *wanted) << path << " is not whole";
        }
    }
    if (fs::exists(mark)) {
        EXPECT_TRUE(viewerInstalled) << "installed outside the start folder";
    }
}

class Monkey : public testing::TestWithParam<uint32_t> {};

// Each case makes a batch of runs, so that ctest can share them out.
constexpr uint32_t kRunsPerBatch = 8;

TEST_P(Monkey, EveryRunEndsByAWayInTheExitTable) {
    if (const char* seed = getenv("QEM_MONKEY_SEED")) {
        if (GetParam() != 0) GTEST_SKIP() << "replaying one seed";
        MonkeyRun(static_cast<uint32_t>(std::stoul(seed)));
        return;
    }
    for (uint32_t i = 0; i < kRunsPerBatch && !HasFatalFailure(); ++i) {
        MonkeyRun(GetParam() * 1000 + i);
    }
}

INSTANTIATE_TEST_SUITE_P(Installer, Monkey, testing::Values(0u, 1u, 2u));

}  // namespace
}  // namespace hardening

namespace hardening {
namespace {

// The terminal's own signal keys but Ctrl-C (which is Ctrl-Break) are keys
// like any other: Ctrl-\ must not quit, Ctrl-Z must not suspend.
TEST(TerminalKeys, QuitAndSuspendKeysAreNoSignals) {
    Scratch scratch;
    const fs::path start = scratch / "start";
    fs::create_directories(start);
    const Release release =
        BuildRelease(scratch / "build", {{Entry::kFile, "FIRST.TXT", Pattern(100, 1)}});
    InstallerRun run(release, {.startDir = start});
    ASSERT_TRUE(run.AtEditor()) << run.Dump();
    run.program().SendKeys({"\x1c", "\x1a", "\x11", "\x13"});
    EXPECT_TRUE(run.program().Running());
    run.Key(qemtest::keys::kEsc);
    const qemtest::ExitStatus status = run.End();
    EXPECT_TRUE(status.Exited(0)) << status.Describe();
    EXPECT_EQ(run.TerminalProblems(), "");
}

}  // namespace
}  // namespace hardening
