// End-to-end test harness: runs a program in a pseudo-terminal, as a user
// would in a terminal window, and reads its screen back cell by cell.
//
// A PtyProgram starts the program on a new pty (its controlling terminal,
// standard input, output and error) and pumps everything it writes through
// a terminal emulator (libvterm, which also answers the program's queries).
// Tests send key bytes, wait for a text to show or for the program to end,
// and look at the cells: the CP437 glyph shown, its colours and blink.
//
//     qemtest::PtyProgram program({.argv = {path}, .cwd = dir});
//     ASSERT_TRUE(program.WaitForText("destination")) << program.screen().Dump();
//     program.Send("C:\\GAME\r");
//     qemtest::ExitStatus status = program.WaitExit();
//     EXPECT_TRUE(status.Exited(0)) << status.Describe();
//
// Every wait has a time limit; a program still running when its PtyProgram
// goes away is killed with its whole process group.
#pragma once

#include <stdint.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace qemtest {

using Millis = std::chrono::milliseconds;
// Long enough for a sanitizer build on a busy machine; waits return as soon
// as their condition holds.
constexpr Millis kDefaultTimeout{10000};

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// One cell as the terminal shows it. Rows and columns count from 1.
struct Cell {
    int glyph;           // the CP437 code whose picture is shown (a blank is 20h),
                         // -1 when CP437 has no such picture
    uint32_t codePoint;  // what the terminal holds; 20h for an empty cell
    Rgb fg, bg;          // default colours read as light grey on black
    bool defaultFg, defaultBg;
    bool blink;
};

// The 16 text colours of the power-on palette as the console shows them
// (0 black, 1 blue, ... 6 brown, 7 light grey, 8..15 the bright ones).
Rgb TextColour(int colour);

// True when the cell shows `glyph` in the text attribute `attribute` under
// the power-on palette, as far as a terminal can show it: the foreground
// and blink of a blank (00h, 20h, FFh) and the background of a full block
// (DBh) cannot be seen, and the console does not send them, so they are not
// compared. For comparing a screen with a text buffer dump.
bool ShowsCell(const Cell& cell, uint8_t glyph, uint8_t attribute);

// A terminal emulator screen, fed bytes directly; PtyProgram keeps one.
class Screen {
  public:
    Screen(int rows, int cols);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    void Feed(std::string_view bytes);
    void Resize(int rows, int cols);
    int Rows() const { return rows_; }
    int Cols() const { return cols_; }

    Cell At(int row, int col) const;
    // A row as UTF-8, every column, blanks included.
    std::string Row(int row) const;
    // All rows, trailing blanks cut, joined by '\n'.
    std::string Text() const;
    bool Contains(std::string_view utf8) const;
    // Text() with row numbers, for failure messages.
    std::string Dump() const;

    int CursorRow() const;
    int CursorColumn() const;
    bool CursorVisible() const { return cursorVisible_; }
    bool CursorBlink() const { return cursorBlink_; }
    // 1 block, 2 underline, 3 bar (libvterm's VTERM_PROP_CURSORSHAPE_*).
    int CursorShape() const { return cursorShape_; }
    bool AltScreen() const { return altScreen_; }

    // What the terminal has answered (cursor reports) since the last call.
    std::string TakeReplies();

    // The 16 entries of the terminal's palette, which OSC 4 sets and
    // OSC 104 puts back to the terminal's defaults. Palette queries
    // (OSC 4 ; n ; ?) are answered only when `answer` was set, as only
    // some terminals answer them.
    Rgb PaletteEntry(int entry) const;
    void SetPaletteEntry(int entry, Rgb rgb);
    void AnswerPaletteQueries(bool answer) { answerPalette_ = answer; }
    // Answers a query of `entry` with `colour` (what follows "OSC 4 ; n ;")
    // instead of the entry's own, as a terminal that answers oddly would.
    void AnswerPaletteEntryWith(int entry, std::string colour) {
        paletteAnswers_[entry] = std::move(colour);
    }
    // The cursor style (DECRQSS " q") and blinking (DECRQM 12) are answered
    // unless told otherwise, as libvterm answers them.
    void AnswerCursorStyleQueries(bool answer) { answerCursorStyle_ = answer; }

  private:
    friend struct ScreenEvents;

    VTerm* vt_;
    VTermScreen* screen_;
    int rows_, cols_;
    bool cursorVisible_ = true;
    bool cursorBlink_ = true;
    int cursorShape_ = 1;
    bool altScreen_ = false;
    bool answerPalette_ = false;
    bool answerCursorStyle_ = true;
    Rgb defaultPalette_[16] = {};
    std::string paletteAnswers_[16];
    std::string replies_;
};

struct ExitStatus {
    bool exited = false;  // ended by itself with `code`
    int code = -1;
    int signal = 0;         // or died of this signal
    bool timedOut = false;  // still ran at the time limit and was killed

    bool Exited(int expected) const { return exited && code == expected; }
    bool Signalled(int expected) const { return !exited && !timedOut && signal == expected; }
    std::string Describe() const;
};

struct SpawnOptions {
    std::vector<std::string> argv;  // argv[0] is the program's path
    std::string cwd;                // empty: the test's own
    // Set over the inherited environment (or over an empty one).
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unsetEnv;
    bool inheritEnv = true;
    int rows = 25;
    int cols = 80;
    // Standard output to this file instead of the terminal ("prog > log").
    std::string stdoutPath;
    // Shown on the terminal before the program starts, as a shell's prompt
    // and earlier output would be.
    std::string screenBefore;
    // Whether the terminal answers queries such as the cursor position, as
    // terminal emulators do; some terminals never answer.
    bool answerQueries = true;
    // Whether the terminal answers palette queries too (and, to tell its
    // own palette from anyone's defaults, starts with colours of its own).
    bool answerPalette = false;
    // Entries whose palette queries get these colours as the answer instead
    // of the entry's own (see Screen::AnswerPaletteEntryWith).
    std::vector<std::pair<int, std::string>> paletteAnswers;
    // Whether it answers the cursor style and blinking queries (libvterm
    // does; many terminals do not).
    bool answerCursorStyle = true;
    // Whether the terminal's 16 entries start as the PC's 16 text colours
    // (entry n the VGA colour of n with its red and blue bits swapped), so
    // that a program drawing in ANSI colour numbers shows PC colours.
    bool pcPalette = false;
};

class PtyProgram {
  public:
    // Starts the program; throws std::runtime_error when it cannot.
    explicit PtyProgram(SpawnOptions options);
    ~PtyProgram();
    PtyProgram(const PtyProgram&) = delete;
    PtyProgram& operator=(const PtyProgram&) = delete;

    // Types bytes at the terminal (see the keys below).
    void Send(std::string_view bytes);
    // Types each key with a pause after it, so that a lone Esc stays a key
    // rather than the start of the next one's sequence.
    void SendKeys(const std::vector<std::string>& keys, Millis pause = Millis{120});
    // Changes the window size; the program gets SIGWINCH.
    void Resize(int rows, int cols);
    void Signal(int signal);

    // Takes in what the program has written, waiting up to `wait` for it.
    void Pump(Millis wait = Millis{0});
    bool WaitFor(const std::function<bool(const Screen&)>& done, Millis timeout = kDefaultTimeout);
    bool WaitForText(std::string_view utf8, Millis timeout = kDefaultTimeout);
    // Waits for the program to end and takes in the last of its output; at
    // the time limit kills it.
    ExitStatus WaitExit(Millis timeout = kDefaultTimeout);
    bool Running();

    // The terminal's modes now, and as they were before the program ran.
    struct termios Modes() const;
    const struct termios& ModesBefore() const { return modesBefore_; }
    // True when the terminal's 16 palette entries are as they were before.
    bool PaletteAsBefore() const;

    const Screen& screen() const { return screen_; }
    // Every byte the program has written to the terminal.
    const std::string& Output() const { return output_; }
    pid_t Pid() const { return pid_; }

  private:
    void Reap(int status);

    Screen screen_;
    int master_ = -1;
    int slave_ = -1;  // kept open so the modes can be read after the end
    pid_t pid_ = -1;
    bool ended_ = false;
    bool answerQueries_;
    ExitStatus status_;
    struct termios modesBefore_ {};
    Rgb paletteBefore_[16] = {};
    std::string output_;
};

// True when the two sets of terminal modes are the same in every flag and
// control character.
bool SameModes(const struct termios& a, const struct termios& b);

// The colours the harness's terminal holds in its palette when it answers
// palette queries: a user's own, unlike any terminal's defaults.
Rgb UserPaletteEntry(int entry);

// Key bytes as an xterm sends them.
namespace keys {
inline constexpr std::string_view kEnter = "\r";
inline constexpr std::string_view kEsc = "\x1b";
inline constexpr std::string_view kBackspace = "\x7f";
inline constexpr std::string_view kTab = "\t";
inline constexpr std::string_view kCtrlC = "\x03";
inline constexpr std::string_view kUp = "\x1b[A";
inline constexpr std::string_view kDown = "\x1b[B";
inline constexpr std::string_view kRight = "\x1b[C";
inline constexpr std::string_view kLeft = "\x1b[D";
inline constexpr std::string_view kHome = "\x1b[H";
inline constexpr std::string_view kEnd = "\x1b[F";
inline constexpr std::string_view kInsert = "\x1b[2~";
inline constexpr std::string_view kDelete = "\x1b[3~";
inline constexpr std::string_view kPageUp = "\x1b[5~";
inline constexpr std::string_view kPageDown = "\x1b[6~";
inline constexpr std::string_view kF1 = "\x1bOP";
inline constexpr std::string_view kF10 = "\x1b[21~";
}  // namespace keys

}  // namespace qemtest
