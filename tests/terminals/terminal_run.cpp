#include "tests/terminals/terminal_run.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/sample/sample_run.h"
#include "tests/terminals/x_display.h"
#include "tests/windows/wine_machine.h"

namespace terminal_test {

namespace fs = std::filesystem;

bool Installed(const std::string& program) {
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

namespace {

using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

// Generous for a sanitizer build on a busy machine; every wait ends as soon
// as its condition holds.
constexpr Millis kStageLimit{60000};
// A picture unchanged for this long (but for its blinking cells) is what the
// terminal keeps showing, right or wrong.
constexpr Millis kSettled{2500};
constexpr Millis kPoll{150};

// A bitmap font with exact 9x15 cells and every block-graphic glyph.
constexpr const char* kCoreFont = "-misc-fixed-medium-r-normal--15-140-75-75-c-90-iso10646-1";
constexpr const char* kFontFile = "/usr/share/fonts/X11/misc/9x15.pcf.gz";
// For the terminals that take no bitmap font; 10 points make 8x16 cells in
// kitty, 8x17 in alacritty.
constexpr const char* kOutlineFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr const char* kOutlineFont = "DejaVu Sans Mono";

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// For a shell script: the scratch paths have no quotes of their own.
std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

bool WaitForFile(const fs::path& path, Millis limit) {
    const auto end = Clock::now() + limit;
    while (!fs::exists(path)) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(Millis{50});
    }
    return true;
}

uint64_t PictureHash(const Image& image, const sample_test::TextScreen& expected,
                     std::optional<CellPlace> cursor) {
    const int w = image.width / sample_test::kColumns, h = image.height / sample_test::kRows;
    uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const int row = w > 0 && h > 0 ? std::min(y / h, 24) + 1 : 1;
            const int column = w > 0 && h > 0 ? std::min(x / w, 79) + 1 : 1;
            // A blinking cell, and the cursor, change by themselves.
            if (expected.Attr(row, column) & 0x80) continue;
            if (cursor && cursor->row == row && cursor->column == column) continue;
            hash = (hash ^ image.At(x, y).Packed()) * 1099511628211ull;
        }
    }
    return hash;
}

class TerminalRun {
  public:
    TerminalRun(const TerminalCase& terminal, fs::path pictures)
        : terminal_(terminal), pictures_(std::move(pictures)) {}

    Outcome Run() {
        const auto start = Clock::now();
        try {
            Drive();
        } catch (const std::exception& e) {
            outcome_.failures.push_back(std::string("stopped: ") + e.what());
        }
        Cleanup();
        outcome_.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return outcome_;
    }

  private:
    fs::path Scratch(const std::string& name) const { return folder_.path() / name; }

    Env TerminalEnv() const {
        Env env = display_->Env();
        env.insert(env.end(), {{"HOME", folder_.path().string()},
                               {"LC_ALL", "C.UTF-8"},
                               {"LANG", "C.UTF-8"},
                               {"FONTCONFIG_FILE", Scratch("fonts.conf").string()},
                               {"TMUX_TMPDIR", folder_.path().string()},
                               {"SCREENDIR", Scratch("screens").string()},
                               {"COLORTERM", ""},
                               {"TMUX", ""},
                               {"STY", ""},
                               {"TERM", ""},
                               {"QEM_COLORS", terminal_.colours ? terminal_.colours : ""}});
        return env;
    }

    void WriteScripts() {
        folder_.Make("start");
        fs::create_directories(Scratch("screens"));
        fs::permissions(Scratch("screens"), fs::perms::owner_all);
        fs::create_directories(Scratch("fonts"));
        // The one font fontconfig finds, so that nothing falls back to another.
        const fs::path font = terminal_.glyphs == Glyphs::kBitmap ? kFontFile : kOutlineFontFile;
        fs::create_symlink(font, Scratch("fonts") / font.filename());
        sample_test::WriteFile(Scratch("fonts.conf"),
                               "<?xml version=\"1.0\"?>\n<fontconfig><dir>" +
                                   Scratch("fonts").string() + "</dir><cachedir>" +
                                   Scratch("fontcache").string() + "</cachedir></fontconfig>\n");
        // Each run is announced before it starts and its exit code kept; the
        // probe takes the terminal's state before the first and after each.
        const std::string start = Quoted(Scratch("start")), tty = Quoted(Scratch("tty"));
        const std::string probe = Quoted(QEM_TERM_PROBE);
        std::string installer = Quoted(QEM_SAMPLE_INSTALLER);
        if (terminal_.underWine) {
            // Wine's console draws in the terminal only while no display
            // tempts it to open windows of its own.
            wine_ = std::make_unique<wintest::WineMachine>();
            installer = "env -u DISPLAY";
            for (const auto& [name, value] : wine_->Environment()) {
                installer += " " + name + "='" + value + "'";
            }
            installer += " wine " + Quoted(QEM_WINDOWS_SAMPLE_INSTALLER);
        }
        std::string driver = "cd " + start + " || exit 1\n";
        driver += "tty > " + tty + "\n";
        driver += probe + " " + Quoted(Scratch("before.txt")) + "\n";
        driver += "for run in 1 2; do\n";
        driver += "  : > " + Quoted(Scratch("started-")) + "$run\n";
        driver += "  " + installer + "\n";
        driver += "  echo $? > " + Quoted(Scratch("exit-")) + "$run\n";
        driver += "  " + probe + " " + Quoted(Scratch("after-")) + "$run.txt\n";
        driver += "done\n";
        sample_test::WriteFile(Scratch("driver.sh"), driver);
        std::string outer = probe + " " + Quoted(Scratch("outer.txt")) + "\n";
        const std::string inner = "sh " + Quoted(Scratch("driver.sh")) + "\n";
        if (terminal_.multiplexer && std::string(terminal_.multiplexer) == "screen") {
            // A hang-up ends it rather than leaving it detached.
            std::string screenrc = "startup_message off\nautodetach off\nvbell off\naltscreen on\n";
            if (terminal_.innerTerm) screenrc += std::string("term ") + terminal_.innerTerm + "\n";
            sample_test::WriteFile(Scratch("screenrc"), screenrc);
            outer += "exec screen -c " + Quoted(Scratch("screenrc")) + " -S qem " + inner;
        } else if (terminal_.multiplexer) {
            // Its server ends with the xterm's client, as screen does on the
            // hang-up, whoever ends the xterm.
            sample_test::WriteFile(Scratch("tmux.conf"),
                                   "set -g status off\nset -s exit-unattached on\n");
            outer +=
                "exec tmux -f " + Quoted(Scratch("tmux.conf")) + " -L qem new-session " + inner;
        } else {
            outer += "exec " + inner;
        }
        sample_test::WriteFile(Scratch("outer.sh"), outer);
    }

    std::vector<std::string> TerminalCommand() const {
        const std::string script = Scratch("outer.sh").string();
        const std::string program = terminal_.program;
        if (program == "urxvt") {
            return {"urxvt",   "-title", kTitle, "-geometry", "80x25+0+0", "-fn",
                    kCoreFont, "-b",     "0",    "-w",        "0",         "+sb",
                    "+bc",     "-pe",    "",     "-e",        "sh",        script};
        }
        if (program == "kitty") {
            return {"kitty",
                    "--config",
                    "NONE",
                    "-o",
                    std::string("font_family=") + kOutlineFont,
                    "-o",
                    "font_size=10",
                    "-o",
                    "remember_window_size=no",
                    "-o",
                    "initial_window_width=80c",
                    "-o",
                    "initial_window_height=25c",
                    "-o",
                    "window_padding_width=0",
                    "-o",
                    "cursor_blink_interval=0",
                    "-o",
                    "linux_display_server=x11",
                    "-T",
                    kTitle,
                    "sh",
                    script};
        }
        if (program == "alacritty") {
            return {"alacritty",
                    "--config-file",
                    "/dev/null",
                    "-o",
                    std::string("font.normal.family=") + kOutlineFont,
                    "-o",
                    "font.size=10",
                    "-o",
                    "window.dimensions.columns=80",
                    "-o",
                    "window.dimensions.lines=25",
                    "-o",
                    "window.padding.x=0",
                    "-o",
                    "window.padding.y=0",
                    "-t",
                    kTitle,
                    "-e",
                    "sh",
                    script};
        }
        if (program == "st") {
            return {"st", "-t", kTitle, "-g", "80x25+0+0", "-f", "Fixed:pixelsize=15",
                    "-e", "sh", script};
        }
        if (terminal_.outerTerm) {
            return {"xterm",     "-tn",  terminal_.outerTerm,
                    "-T",        kTitle, "-geometry",
                    "80x25+0+0", "-fn",  kCoreFont,
                    "-b",        "0",    "+sb",
                    "+bc",       "-e",   "sh",
                    script};
        }
        if (terminal_.underWine) {
            // Wine's console sends a black background as the terminal's
            // default one, and light grey as its default foreground: it
            // takes the terminal to show PC colours by default, as one set
            // up for console programs does.
            return {"xterm",   "-T",  kTitle,  "-geometry", "80x25+0+0", "-fn",
                    kCoreFont, "-b",  "0",     "+sb",       "+bc",       "-fg",
                    "#e5e5e5", "-bg", "black", "-e",        "sh",        script};
        }
        return {"xterm", "-T", kTitle, "-geometry", "80x25+0+0", "-fn", kCoreFont,
                "-b",    "0",  "+sb",  "+bc",       "-e",        "sh",  script};
    }

    // Waits until the window shows `expected`, or keeps showing something
    // else once it has changed from `before`; keeps its picture.
    Comparison WaitForPicture(const sample_test::TextScreen& expected, Tier tier,
                              std::optional<CellPlace> cursor, uint64_t& hash) {
        const uint64_t before = hash;
        auto end = Clock::now() + kStageLimit;
        auto settledSince = Clock::now();
        Comparison comparison;
        while (true) {
            picture_ = display_->Capture(window_, folder_.path());
            comparison = Compare(picture_, expected, tier, palette_, cursor, terminal_.glyphs,
                                 terminal_.blinking);
            if (comparison.Matches()) break;
            const uint64_t now = PictureHash(picture_, expected, cursor);
            if (now != hash) {
                hash = now;
                settledSince = Clock::now();
            } else if (now != before && Clock::now() - settledSince > kSettled) {
                break;
            }
            if (Clock::now() > end) break;
            std::this_thread::sleep_for(kPoll);
        }
        hash = PictureHash(picture_, expected, cursor);
        return comparison;
    }

    void Keep(const std::string& stage) {
        const fs::path png = pictures_ / (std::string(terminal_.name) + "-" + stage + ".png");
        SavePng(picture_, png);
        outcome_.pictures.push_back(png);
    }

    void Expect(bool good, const std::string& what) {
        if (!good) outcome_.failures.push_back(what);
    }

    void CheckPicture(const std::string& stage, const Comparison& comparison, Tier tier) {
        Expect(comparison.Matches(), stage + ": the picture in the " + TierName(tier) +
                                         " tier's colours: " + comparison.Describe());
    }

    // The tier whose colours fit the picture best, for the report.
    std::string TierOfPicture(const sample_test::TextScreen& expected, CellPlace cursor) {
        std::string best;
        int fewest = -1;
        for (Tier tier : {Tier::kExact, Tier::k256, Tier::k16}) {
            const int wrong = Compare(picture_, expected, tier, palette_, cursor, terminal_.glyphs,
                                      terminal_.blinking)
                                  .wrongCells;
            if (fewest < 0 || wrong < fewest) {
                fewest = wrong;
                best = std::string(TierName(tier)) + " (" + std::to_string(wrong) + " cells off)";
            }
        }
        return best;
    }

    // Sets a palette entry beside the installer, which waits for a key and
    // sends nothing meanwhile. Twice: xterm shows a palette change only when
    // more output follows it, and the same change again disturbs no state
    // the installer keeps of the terminal (an SGR would change its pen).
    void SetTerminalColour(int entry, const std::string& colour) {
        std::ofstream tty(Lines(ReadText(Scratch("tty"))).at(0), std::ios::binary);
        const std::string set = "\x1b]4;" + std::to_string(entry) + ";" + colour + "\x07";
        tty << set << set << std::flush;
    }

    // Which tier the installer draws in. Its picture tells 256 and 16 from
    // the rest; whether the cells are drawn in ANSI colour numbers (the
    // palette and 16 tiers) shows when the terminal's entry for red is
    // changed: they change with it. The entry is then given back the colour
    // it had, the installer's or the terminal's own.
    std::string ChosenTier(const sample_test::TextScreen& expected, CellPlace cursor,
                           uint64_t& hash) {
        const std::string closest = TierOfPicture(expected, cursor);
        const Tier seen = closest.starts_with("exact") ? Tier::kExact
                          : closest.starts_with("256") ? Tier::k256
                                                       : Tier::k16;
        if (seen == Tier::k256) return "256";
        // Inside a multiplexer the entry set is the multiplexer's, not the
        // terminal's: the picture alone tells.
        if (terminal_.multiplexer) return seen == Tier::kExact ? "direct" : "16";
        constexpr Pixel kMarker{0x13, 0x57, 0x9B};
        const int red = AnsiOfPcColour(4);
        SetTerminalColour(red, "rgb:13/57/9b");
        bool follows = false;
        const auto end = Clock::now() + Millis{3000};
        while (!follows && Clock::now() < end) {
            std::this_thread::sleep_for(kPoll);
            const Image marked = display_->Capture(window_, folder_.path());
            follows = std::find(marked.pixels.begin(), marked.pixels.end(), kMarker) !=
                      marked.pixels.end();
        }
        const Pixel back = follows && seen == Tier::kExact ? Resolve(Tier::kExact, 4, palette_)
                                                           : palette_.entries[red];
        char colour[32];
        snprintf(colour, sizeof colour, "rgb:%02x/%02x/%02x", back.r, back.g, back.b);
        SetTerminalColour(red, colour);
        hash = 0;
        const Comparison again = WaitForPicture(expected, terminal_.tier, cursor, hash);
        Expect(again.Matches(), "the prompt after red was given back: " + again.Describe());
        if (!follows)
            return seen == Tier::kExact ? "direct" : "16-colour picture without ANSI numbers";
        return seen == Tier::kExact ? "palette" : "16";
    }

    // The probe's lines as a reader takes them: the cursor's style and
    // blinking (DECRQSS " q", mode 12) go together.
    static std::string Named(const std::string& line) {
        if (line.find(" q") != std::string::npos || line.starts_with("csi ?12;")) {
            return "cursor style " + line;
        }
        return line;
    }

    void CheckRestored(const std::string& after, const std::string& when) {
        const std::vector<std::string> a = Lines(ReadText(Scratch("before.txt")));
        const std::vector<std::string> b = Lines(ReadText(Scratch(after)));
        for (const std::string& line : a) {
            if (std::find(b.begin(), b.end(), line) == b.end()) {
                outcome_.failures.push_back("not as before " + when + ": " + Named(line) +
                                            " was there before");
            }
        }
        for (const std::string& line : b) {
            if (std::find(a.begin(), a.end(), line) == a.end()) {
                outcome_.failures.push_back("not as before " + when + ": " + Named(line) +
                                            " is there after");
            }
        }
    }

    void Drive() {
        display_ = std::make_unique<XDisplay>(800, 480);
        WriteScripts();
        terminalProcess_ = Process(TerminalCommand(), TerminalEnv(), -1, Scratch("terminal.log"));
        window_ = display_->FindWindow(kTitle, kStageLimit);
        if (window_.empty() && terminal_.glyphs == Glyphs::kSmoothed) {
            // Without OpenGL such a terminal does not start; that is no fault
            // of the installer's.
            std::string log = ReadText(Scratch("terminal.log"));
            if (log.size() > 400) log = log.substr(log.size() - 400);
            outcome_.skipped = std::string(terminal_.program) +
                               " did not start under Xvfb (it needs OpenGL): " + log;
            outcome_.optional = true;
            return;
        }
        if (window_.empty()) throw std::runtime_error("no window came up");
        display_->Focus(window_);
        if (!WaitForFile(Scratch("before.txt"), kStageLimit)) {
            throw std::runtime_error("the probe wrote nothing before the installer");
        }
        // The colours of the terminal that draws the pixels: the outer one
        // for a multiplexer.
        palette_ = PaletteFromProbe(Lines(ReadText(Scratch("outer.txt"))));

        const Tier tier = terminal_.tier;
        const CellPlace editorCursor{8, 37};
        uint64_t hash = 0;

        // First run: Esc at the prompt.
        if (!WaitForFile(Scratch("started-1"), kStageLimit)) {
            throw std::runtime_error("the installer did not start");
        }
        Comparison prompt = WaitForPicture(sample_test::PromptScreen(), tier, editorCursor, hash);
        Keep("prompt");
        outcome_.tierSeen = TierOfPicture(sample_test::PromptScreen(), editorCursor);
        CheckPicture("at the destination prompt", prompt, tier);
        outcome_.chosen = ChosenTier(sample_test::PromptScreen(), editorCursor, hash);
        Expect(outcome_.chosen == terminal_.chosen,
               "the installer chose the " + outcome_.chosen + " tier, not " + terminal_.chosen);
        display_->Key("Escape");
        if (!WaitForFile(Scratch("after-1.txt"), kStageLimit)) {
            throw std::runtime_error("the installer did not end after Esc");
        }
        Expect(ReadText(Scratch("exit-1")) == "0\n",
               "exit code after Esc: " + ReadText(Scratch("exit-1")));
        CheckRestored("after-1.txt", "after Esc at the prompt");

        // Second run: a whole install.
        if (!WaitForFile(Scratch("started-2"), kStageLimit)) {
            throw std::runtime_error("the second run did not start");
        }
        // The prompt looks as it did in the first run.
        hash = 0;
        WaitForPicture(sample_test::PromptScreen(), tier, editorCursor, hash);
        display_->Type("dest");
        display_->Key("Return");
        WaitForPicture(sample_test::PanelScreen("dest"), tier, std::nullopt, hash);
        display_->Key("space");
        Comparison done = WaitForPicture(sample_test::EndScreen(sample_test::SampleEndLog()), tier,
                                         std::nullopt, hash);
        Keep("done");
        CheckPicture("after done!", done, tier);
        // The last key, and then keys for the viewer until the run ends.
        const auto end = Clock::now() + kStageLimit;
        do {
            display_->Key("space");
        } while (!WaitForFile(Scratch("after-2.txt"), Millis{1500}) && Clock::now() < end);
        Expect(fs::exists(Scratch("after-2.txt")), "the install did not end");
        Expect(fs::is_directory(Scratch("start/dest")), "nothing was installed");
        CheckRestored("after-2.txt", "after a whole install");
    }

    void Cleanup() {
        terminalProcess_.Kill();
        if (display_ && terminal_.multiplexer) {
            const Env env = TerminalEnv();
            if (std::string(terminal_.multiplexer) == "tmux") {
                RunCommand({"tmux", "-L", "qem", "kill-server"}, env);
            } else {
                RunCommand({"screen", "-S", "qem", "-X", "quit"}, env);
            }
        }
        display_.reset();
        wine_.reset();
    }

    static constexpr const char* kTitle = "qem-terminal-matrix";

    const TerminalCase& terminal_;
    fs::path pictures_;
    sample_test::ScratchFolder folder_;
    std::unique_ptr<XDisplay> display_;
    std::unique_ptr<wintest::WineMachine> wine_;
    Process terminalProcess_;
    std::string window_;
    TerminalPalette palette_ = DefaultPalette();
    Image picture_;
    Outcome outcome_;
};

}  // namespace

Outcome RunTerminal(const TerminalCase& terminal, const fs::path& pictures) {
    return TerminalRun(terminal, pictures).Run();
}

}  // namespace terminal_test
