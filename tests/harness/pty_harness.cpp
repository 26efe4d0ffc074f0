/*
 * Runs a program on a pseudo-terminal of its own and plays the terminal for it with libvterm, so
 * that a test can type, wait for text and look at the result. PtyProgram moves the bytes: Pump
 * reads what the program wrote from the master side, keeps it raw in output_, feeds it to the
 * Screen and writes the Screen's answers back as terminal input. The Screen's state lies partly in
 * libvterm and partly in fields that the ScreenEvents callbacks set. There is no reader thread:
 * the program's output reaches the screen only inside Pump, so the waiting calls are loops around
 * it.
 */
#include "tests/harness/pty_harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <stdexcept>
#include <thread>

#include "platform/terminal/cp437.h"

extern char** environ;

namespace qemtest {

using Clock = std::chrono::steady_clock;

// Callbacks for libvterm's C interface. `user` is the Screen that registered itself in its
// constructor, so a Screen must stay at its address as long as its vt_ lives.
struct ScreenEvents {
    static int TermProp(VTermProp prop, VTermValue* value, void* user) {
        Screen* screen = static_cast<Screen*>(user);
        switch (prop) {
            case VTERM_PROP_CURSORVISIBLE:
                screen->cursorVisible_ = value->boolean != 0;
                break;
            case VTERM_PROP_CURSORBLINK:
                screen->cursorBlink_ = value->boolean != 0;
                break;
            case VTERM_PROP_CURSORSHAPE:
                screen->cursorShape_ = value->number;
                break;
            case VTERM_PROP_ALTSCREEN:
                screen->altScreen_ = value->boolean != 0;
                break;
            default:
                break;
        }
        // libvterm stores a property's new value only when the callback returns nonzero, so the
        // properties not followed here are accepted too.
        return 1;
    }

    // Only collects the emulator's answers, as this is called in the middle of Feed; Pump fetches
    // them with TakeReplies afterwards and writes them to the terminal.
    static void Output(const char* bytes, size_t length, void* user) {
        static_cast<Screen*>(user)->replies_.append(bytes, length);
    }

    // OSC 4 (set or query entries, pairs of number and colour) and OSC 104
    // (entries, or all, back to the defaults), which libvterm leaves alone.
    static int Osc(const char* command, size_t length, void* user) {
        Screen* screen = static_cast<Screen*>(user);
        std::string text(command, length);
        std::vector<std::string> parts;
        // Splits at the semicolons: "4;1;?" gives "4", "1" and "?". There is at least one part
        // even for an empty command, so parts[0] exists.
        for (size_t at = 0;;) {
            size_t semicolon = text.find(';', at);
            parts.push_back(text.substr(at, semicolon - at));
            if (semicolon == std::string::npos) break;
            at = semicolon + 1;
        }
        if (parts[0] == "104") {
            for (int entry = 0; entry < 16; ++entry) {
                // "104" alone resets all 16 entries, "104;1;3" just 1 and 3. They go back to the
                // colours recorded in the Screen constructor, not to a palette PtyProgram set
                // later, so a reset does not restore a user's own palette.
                bool named = parts.size() == 1;
                for (size_t i = 1; i < parts.size(); ++i)
                    named |= parts[i] == std::to_string(entry);
                if (named) screen->SetPaletteEntry(entry, screen->defaultPalette_[entry]);
            }
            return 1;
        }
        if (parts[0] != "4") return 0;
        // One command may carry several pairs: "4;1;?;2;?" is read at i = 1 and i = 3. A last
        // entry without a colour is passed over.
        for (size_t i = 1; i + 1 < parts.size(); i += 2) {
            int entry = atoi(parts[i].c_str());
            // Both 16-entry tables, defaultPalette_ and paletteAnswers_, are indexed with this
            // number.
            if (entry < 0 || entry > 15) continue;
            const std::string& colour = parts[i + 1];
            if (colour == "?") {
                if (!screen->answerPalette_) continue;
                // An answer given by the test goes out word for word, whatever colour the entry
                // really has.
                if (!screen->paletteAnswers_[entry].empty()) {
                    screen->replies_ += "\x1b]4;" + std::to_string(entry) + ";" +
                                        screen->paletteAnswers_[entry] + "\x1b\\";
                    continue;
                }
                // An 8-bit component is written twice to make 16 bits: 0x55 goes out as 5555,
                // which the scaling below turns back into 0x55.
                Rgb rgb = screen->PaletteEntry(entry);
                char reply[64];
                // As xterm answers: 16 bits a component, ended as asked (ST here).
                snprintf(reply, sizeof reply, "\x1b]4;%d;rgb:%02x%02x/%02x%02x/%02x%02x\x1b\\",
                         entry, rgb.r, rgb.r, rgb.g, rgb.g, rgb.b, rgb.b);
                screen->replies_ += reply;
                continue;
            }
            unsigned values[3];
            char digits[3][8];
            // All three components must be there; a colour in another notation leaves the entry as
            // it was. The width of 7 leaves room for the ending zero in digits.
            if (sscanf(colour.c_str(), "rgb:%7[0-9a-fA-F]/%7[0-9a-fA-F]/%7[0-9a-fA-F]", digits[0],
                       digits[1], digits[2]) != 3) {
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                // 1 to 4 hex digits a component, scaled to 8 bits.
                size_t n = strlen(digits[c]);
                // The largest value depends on the number of digits, and half of it is added to
                // round. "8" has the maximum 15 and gives (8 * 255 + 7) / 15 = 136; "8000" has the
                // maximum 65535 and gives 128.
                unsigned value = static_cast<unsigned>(strtoul(digits[c], nullptr, 16));
                unsigned max = (1u << (4 * n)) - 1;
                values[c] = (value * 255 + max / 2) / max;
            }
            screen->SetPaletteEntry(
                entry, Rgb{static_cast<uint8_t>(values[0]), static_cast<uint8_t>(values[1]),
                           static_cast<uint8_t>(values[2])});
        }
        return 1;
    }
};

namespace {

// Only property changes are followed. Cells are read from libvterm when a test asks for them, so
// damage and cursor moves need no callback.
const VTermScreenCallbacks kScreenCallbacks = {
    nullptr,                 // damage
    nullptr,                 // moverect
    nullptr,                 // movecursor
    ScreenEvents::TermProp,  // settermprop
    nullptr,                 // bell
    nullptr,                 // resize
    nullptr,                 // sb_pushline
    nullptr,                 // sb_popline
};

const VTermParserCallbacks kFallbacks = {
    nullptr,            // text
    nullptr,            // control
    nullptr,            // escape
    nullptr,            // csi
    ScreenEvents::Osc,  // osc
    nullptr,            // dcs
    nullptr,            // resize
};

// Takes the colour by value because the conversion overwrites it. An indexed colour is looked up
// in the palette as it is now, so a palette change shows in cells drawn earlier, as on a real
// terminal.
Rgb ToRgb(const VTermScreen* screen, VTermColor colour) {
    vterm_screen_convert_color_to_rgb(screen, &colour);
    return Rgb{colour.rgb.red, colour.rgb.green, colour.rgb.blue};
}

// UTF-8 needs at most 4 bytes for a code point. EncodeUtf8 has filled the buffer by the time the
// string is made from it.
std::string Utf8(uint32_t codePoint) {
    char bytes[4];
    return std::string(bytes, EncodeUtf8(codePoint, bytes));
}

}  // namespace

Screen::Screen(int rows, int cols) : rows_(rows), cols_(cols) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, ScreenEvents::Output, this);
    screen_ = vterm_obtain_screen(vt_);
    // libvterm keeps no alternate buffer unless asked to; altScreen_ can follow a program's switch
    // there and back only with this.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
    // Default colours as a PC shows text: light grey on black.
    VTermColor fg, bg;
    vterm_color_rgb(&fg, 0xAA, 0xAA, 0xAA);
    vterm_color_rgb(&bg, 0, 0, 0);
    vterm_state_set_default_colors(vterm_obtain_state(vt_), &fg, &bg);
    // Comes after the callbacks are set, so that the reset reports the cursor's starting
    // properties through TermProp.
    vterm_screen_reset(screen_, 1);
    vterm_screen_set_unrecognised_fallbacks(screen_, &kFallbacks, this);
    for (int entry = 0; entry < 16; ++entry) defaultPalette_[entry] = PaletteEntry(entry);
}

Rgb Screen::PaletteEntry(int entry) const {
    VTermColor colour;
    vterm_state_get_palette_color(vterm_obtain_state(vt_), entry, &colour);
    return Rgb{colour.rgb.red, colour.rgb.green, colour.rgb.blue};
}

// Writes libvterm's own palette, the one ToRgb and PaletteEntry read, so OSC 4, OSC 104 and the
// palettes set before a run all meet in one place.
void Screen::SetPaletteEntry(int entry, Rgb rgb) {
    VTermColor colour;
    vterm_color_rgb(&colour, rgb.r, rgb.g, rgb.b);
    vterm_state_set_palette_color(vterm_obtain_state(vt_), entry, &colour);
}

// A palette in which no two entries are alike, so that a mixed-up or forgotten entry shows. Entry
// 1 is 17 7D 3E; entry 15 is 79 53 D8, so no component leaves 8 bits.
Rgb UserPaletteEntry(int entry) {
    return Rgb{static_cast<uint8_t>(0x10 + entry * 7), static_cast<uint8_t>(0x80 - entry * 3),
               static_cast<uint8_t>(0x33 + entry * 11)};
}

Screen::~Screen() {
    vterm_free(vt_);
}

// The bytes may stop in the middle of an escape sequence or a character: libvterm keeps its
// parser's state between calls, which Pump's fixed buffer relies on.
void Screen::Feed(std::string_view bytes) {
    if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
}

// rows_ and cols_ must follow libvterm's size, since At checks positions against them and Row and
// Text loop up to them.
void Screen::Resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
    vterm_screen_flush_damage(screen_);
}

// Rows and columns count from 1, as in escape sequences, while libvterm's count from 0. A position
// off the screen gives glyph -1, which matches no glyph in ShowsCell.
Cell Screen::At(int row, int col) const {
    VTermScreenCell cell;
    VTermPos pos{row - 1, col - 1};
    Cell result{};
    if (row < 1 || row > rows_ || col < 1 || col > cols_ ||
        vterm_screen_get_cell(screen_, pos, &cell) == 0) {
        result.glyph = -1;
        return result;
    }
    // A cell nothing was written to holds 0; read as a space, it lets a text search run across it.
    result.codePoint = cell.chars[0] == 0 ? 0x20 : cell.chars[0];
    result.glyph = Cp437FromGlyph(result.codePoint);
    result.defaultFg = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg);
    result.defaultBg = VTERM_COLOR_IS_DEFAULT_BG(&cell.bg);
    result.fg = ToRgb(screen_, cell.fg);
    result.bg = ToRgb(screen_, cell.bg);
    result.blink = cell.attrs.blink != 0;
    return result;
}

std::string Screen::Row(int row) const {
    std::string text;
    for (int col = 1; col <= cols_; ++col) text += Utf8(At(row, col).codePoint);
    return text;
}

std::string Screen::Text() const {
    std::string text;
    for (int row = 1; row <= rows_; ++row) {
        std::string line = Row(row);
        // For a row of spaces only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
        // whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        if (row > 1) text += '\n';
        text += line;
    }
    return text;
}

// Looks at one row at a time, so text that wraps onto the next row is not found.
bool Screen::Contains(std::string_view utf8) const {
    for (int row = 1; row <= rows_; ++row) {
        if (Row(row).find(utf8) != std::string::npos) return true;
    }
    return false;
}

std::string Screen::Dump() const {
    std::string text = "screen " + std::to_string(rows_) + "x" + std::to_string(cols_) +
                       (altScreen_ ? " (alternate)" : " (normal)") + ":\n";
    for (int row = 1; row <= rows_; ++row) {
        std::string line = Row(row);
        line.erase(line.find_last_not_of(' ') + 1);
        char number[16];
        snprintf(number, sizeof number, "%2d|", row);
        text += number + line + "\n";
    }
    return text;
}

int Screen::CursorRow() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row + 1;
}

int Screen::CursorColumn() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col + 1;
}

// Swapping empties replies_, so each answer is handed over once.
std::string Screen::TakeReplies() {
    std::string replies;
    replies.swap(replies_);
    if (!answerCursorStyle_) {
        // A terminal that does not know the queries says nothing.
        for (size_t at; (at = replies.find("\x1bP1$r")) != std::string::npos;) {
            size_t end = replies.find("\x1b\\", at);
            replies.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
        }
        // Cuts from the start of the report through its two-character ending, hence end + 2. A
        // report without an ending is dropped up to the end of the string.
        for (size_t at; (at = replies.find("\x1b[?12;")) != std::string::npos;) {
            size_t end = replies.find("$y", at);
            replies.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
        }
    }
    return replies;
}

Rgb TextColour(int colour) {
    // Bit 0 blue, 1 green, 2 red, 3 bright; brown is dark yellow with half
    // its green.
    uint8_t base = (colour & 8) != 0 ? 0x55 : 0x00;
    // A bright colour starts from 0x55, and 0x55 + 0xAA is just 0xFF: colour 12 gives FF 55 55.
    // Colour 6 would be AA AA 00 and becomes AA 55 00 below, while 14 stays FF FF 55.
    auto level = [base](bool on) { return static_cast<uint8_t>(base + (on ? 0xAA : 0x00)); };
    Rgb rgb{level(colour & 4), level(colour & 2), level(colour & 1)};
    if (colour == 6) rgb.g = 0x55;
    return rgb;
}

// Compares only what can be seen. The attribute holds the text colour in bits 0 to 3, the
// background in bits 4 to 6 and blinking in bit 7: 0x9E is blinking yellow on blue. A blank shows
// no text colour, and the full block 0xDB hides its background, so those are not compared.
bool ShowsCell(const Cell& cell, uint8_t glyph, uint8_t attribute) {
    uint8_t shown = glyph == 0x00 ? 0x20 : glyph;
    if (cell.glyph != shown) return false;
    bool blank = shown == 0x20 || shown == 0xFF;
    if (!blank &&
        (cell.fg != TextColour(attribute & 0x0F) || cell.blink != ((attribute & 0x80) != 0))) {
        return false;
    }
    if (shown != 0xDB && cell.bg != TextColour((attribute >> 4) & 0x07)) return false;
    return true;
}

std::string ExitStatus::Describe() const {
    if (timedOut) return "still running at the time limit (killed)";
    if (exited) return "exited with code " + std::to_string(code);
    return std::string("died of signal ") + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

// Goes field by field because padding bytes inside the struct could differ between equal modes.
bool SameModes(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

PtyProgram::PtyProgram(SpawnOptions options)
    : screen_(options.rows, options.cols), answerQueries_(options.answerQueries) {
    if (options.argv.empty()) throw std::runtime_error("PtyProgram: no program given");
    screen_.AnswerCursorStyleQueries(options.answerCursorStyle);
    if (options.answerPalette) {
        screen_.AnswerPaletteQueries(true);
        for (int entry = 0; entry < 16; ++entry)
            screen_.SetPaletteEntry(entry, UserPaletteEntry(entry));
    }
    // Terminals number colours with red in bit 0 and blue in bit 2, the PC the other way round, so
    // the two bits are swapped: entry 1 becomes PC colour 4, red, and entry 3 becomes 6, brown.
    if (options.pcPalette) {
        for (int entry = 0; entry < 16; ++entry) {
            const int pc = (entry & 0x0A) | ((entry & 1) << 2) | ((entry >> 2) & 1);
            screen_.SetPaletteEntry(entry, TextColour(pc));
        }
    }
    for (const auto& [entry, colour] : options.paletteAnswers)
        screen_.AnswerPaletteEntryWith(entry, colour);
    // Must follow the palette settings above, as PaletteAsBefore measures the program against this
    // copy.
    for (int entry = 0; entry < 16; ++entry) paletteBefore_[entry] = screen_.PaletteEntry(entry);
    screen_.Feed(options.screenBefore);

    // Everything the child needs is built before the fork.
    std::vector<std::string> environment;
    if (options.inheritEnv) {
        for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    }
    // Compares the name with its "=", so dropping TERM leaves a variable such as TERMINFO alone.
    auto drop = [&environment](const std::string& name) {
        std::erase_if(environment, [&name](const std::string& entry) {
            return entry.compare(0, name.size() + 1, name + "=") == 0;
        });
    };
    // The emulator is a direct-colour xterm-like terminal, whatever ran the
    // tests; a test may say otherwise.
    for (const char* name : {"TERM", "COLORTERM", "TMUX", "STY", "QEM_COLORS"}) drop(name);
    environment.push_back("TERM=xterm-256color");
    environment.push_back("COLORTERM=truecolor");
    for (const std::string& name : options.unsetEnv) drop(name);
    // Comes after unsetEnv, so a variable named in both is set. The old entry goes first, so that
    // no name appears twice.
    for (const auto& [name, value] : options.env) {
        drop(name);
        environment.push_back(name + "=" + value);
    }
    // These pointers lead into the strings of `environment`, which must not change from here until
    // the execve.
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& arg : options.argv) argv.push_back(arg.data());
    argv.push_back(nullptr);

    struct winsize size = {};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.cols);
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error(std::string("openpty: ") + strerror(errno));
    }
    // Keeps both ends out of the started program. The copies dup2 makes on 0, 1 and 2 do not carry
    // the flag and stay open.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // Read before the fork, while no program can have changed the modes yet.
    tcgetattr(slave_, &modesBefore_);

    int outFd = -1;
    if (!options.stdoutPath.empty()) {
        outFd = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (outFd < 0) throw std::runtime_error("cannot open " + options.stdoutPath);
    }

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + strerror(errno));
    if (pid_ == 0) {
        // Only a session leader can take a controlling terminal, so this comes before TIOCSCTTY.
        // It also makes the child lead a process group with its own id, which the kills of -pid_
        // rely on.
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);
        dup2(slave_, 0);
        dup2(outFd >= 0 ? outFd : slave_, 1);
        dup2(slave_, 2);
        // A program that dies of a signal must not leave core files about.
        struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // Blocked and ignored signals pass through execve. Without this reset, a program started
        // by a test runner that ignores SIGHUP would not die of it. For SIGKILL and SIGSTOP the
        // call below fails without effect.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        // There is no search through PATH, so argv[0] must be a path. If the start fails, _exit
        // keeps the child from running the test program's exit handlers or flushing its copied
        // buffers.
        execve(argv[0], argv.data(), envp.data());
        const char message[] = "PtyProgram: cannot start the program\n";
        ssize_t ignored = write(2, message, sizeof message - 1);
        (void)ignored;
        _exit(127);
    }
    // The slave stays open in the parent: Modes can then ask for the modes after the program has
    // ended, and reading the master does not fail for want of an open slave.
    if (outFd >= 0) close(outFd);
    // Pump reads until nothing is left and Send must notice a full terminal; both would hang on a
    // blocking descriptor.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyProgram::~PtyProgram() {
    if (pid_ > 0 && !ended_) {
        // The group takes in children such as a viewer. The second kill covers a child that has
        // not reached setsid yet and so has no group of its own. pid_ must be positive here, as
        // kill gives 0 and -1 a much wider meaning.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
}

// One deadline holds for all the bytes. A write may take only a part of them; the rest is tried
// again after the program's output has been read.
void PtyProgram::Send(std::string_view bytes) {
    Clock::time_point deadline = Clock::now() + kDefaultTimeout;
    while (!bytes.empty()) {
        ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            throw std::runtime_error(std::string("writing to the terminal: ") + strerror(errno));
        } else {
            // The program is not reading: take in its output meanwhile, so
            // that neither side waits on the other for ever.
            if (Clock::now() > deadline) throw std::runtime_error("the program takes no input");
            Pump(Millis{10});
        }
    }
}

void PtyProgram::SendKeys(const std::vector<std::string>& keys, Millis pause) {
    for (const std::string& key : keys) {
        Send(key);
        Clock::time_point until = Clock::now() + pause;
        // Pump returns as soon as some output has come, so a single call could cut the pause
        // short.
        while (Clock::now() < until) {
            Pump(std::chrono::duration_cast<Millis>(until - Clock::now()));
        }
    }
}

void PtyProgram::Resize(int rows, int cols) {
    struct winsize size = {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    // The emulator changes first, so that what the program draws on SIGWINCH meets a screen of the
    // new size.
    screen_.Resize(rows, cols);
    ioctl(master_, TIOCSWINSZ, &size);  // the kernel sends SIGWINCH
}

bool PtyProgram::PaletteAsBefore() const {
    for (int entry = 0; entry < 16; ++entry) {
        if (!(screen_.PaletteEntry(entry) == paletteBefore_[entry])) return false;
    }
    return true;
}

// Reaches the program alone, not its group, so a child gets the signal only if the program passes
// it on. After the program is reaped its id may belong to another process, hence the check of
// ended_.
void PtyProgram::Signal(int signal) {
    if (pid_ > 0 && !ended_) kill(pid_, signal);
}

// Waits up to `wait` for the first output, then reads on until the terminal has no more at the
// moment. It may return early, so callers that need a full wait loop.
void PtyProgram::Pump(Millis wait) {
    struct pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        output_.append(buffer, static_cast<size_t>(n));
        screen_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    }
    // The emulator's answers go back as the terminal's input.
    std::string replies = screen_.TakeReplies();
    // The answers were taken from the screen in any case, so with answerQueries_ off they are
    // dropped and do not pile up.
    if (!replies.empty() && !ended_ && answerQueries_) {
        ssize_t ignored = write(master_, replies.data(), replies.size());
        (void)ignored;
    }
}

void PtyProgram::Reap(int status) {
    ended_ = true;
    if (WIFEXITED(status)) {
        status_.exited = true;
        status_.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        status_.signal = WTERMSIG(status);
    }
}

// Not a mere question: it reaps the program when it has ended and keeps its status. ended_ guards
// against a second waitpid for an id that is no longer the program's.
bool PtyProgram::Running() {
    if (ended_) return false;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) Reap(status);
    return !ended_;
}

bool PtyProgram::WaitFor(const std::function<bool(const Screen&)>& done, Millis timeout) {
    Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        Pump();
        if (done(screen_)) return true;
        if (!Running()) {
            // The program may have written between the last Pump and its end, so the condition
            // gets one more look before the answer is no.
            Pump(Millis{50});  // the last of its output
            return done(screen_);
        }
        if (Clock::now() >= deadline) return false;
        Pump(Millis{20});
        if (done(screen_)) return true;
    }
}

bool PtyProgram::WaitForText(std::string_view utf8, Millis timeout) {
    return WaitFor([utf8](const Screen& s) { return s.Contains(utf8); }, timeout);
}

ExitStatus PtyProgram::WaitExit(Millis timeout) {
    Clock::time_point deadline = Clock::now() + timeout;
    // Reads on while it waits: a program blocked on a full terminal would never come to its end.
    while (Running()) {
        if (Clock::now() >= deadline) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            int status;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            ended_ = true;
            // The program now died of the SIGKILL sent here; a cleared status keeps that from
            // passing for a signal of its own.
            status_ = ExitStatus{};
            status_.timedOut = true;
            break;
        }
        Pump(Millis{20});
    }
    // Whatever is left in the terminal's buffer.
    for (int i = 0; i < 3; ++i) Pump(Millis{i == 0 ? 20 : 0});
    return status_;
}

// Asks through the parent's own slave descriptor, so it works during the run and after it;
// SameModes can compare the result with an earlier one.
struct termios PtyProgram::Modes() const {
    struct termios modes {};
    tcgetattr(slave_, &modes);
    return modes;
}

}  // namespace qemtest
