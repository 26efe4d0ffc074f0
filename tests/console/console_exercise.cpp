// A program on the console layer alone. Run by hand it is a demonstration:
// lines in line with the shell, a palette fade into a full-screen chart of
// the 256 glyphs and 16 colours, blinking lamps, the cursor shapes, and the
// codes of the keys pressed; Esc fades out and ends.
//
// The terminal tests run it with --probe: it shows "ready" and then obeys
// one key: e ends normally, r returns from main, f fails with the report,
// s crashes (SIGSEGV), a aborts, l lends the terminal to a child run of
// itself (--child) and takes it back, w writes and then waits for a signal
// without reading a key again, b writes a burst of lines and fails at once;
// any other key shows its codes. With
// --inline it never takes the whole screen, with --no-fade it takes it
// without the fades.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/failure.h"
#include "platform/host/host_terminal.h"
#include "platform/ports.h"

namespace {

void WaitRetrace() {
    while ((PortIn(kInputStatusPort) & kRetraceBit) != 0) {
    }
    while ((PortIn(kInputStatusPort) & kRetraceBit) == 0) {
    }
}

uint8_t gSaved[256][3];

void SavePalette() {
    for (int entry = 0; entry < 256; ++entry) {
        PortOut(kDacReadIndexPort, static_cast<uint8_t>(entry));
        for (int c = 0; c < 3; ++c) gSaved[entry][c] = PortIn(kDacDataPort);
    }
}

// Each step moves every component one unit towards black or the saved
// palette, one step per retrace.
void Fade(bool out) {
    for (int step = 0; step < 64; ++step) {
        WaitRetrace();
        for (int entry = out ? 1 : 0; entry < 256; ++entry) {
            uint8_t rgb[3];
            PortOut(kDacReadIndexPort, static_cast<uint8_t>(entry));
            for (uint8_t& v : rgb) v = PortIn(kDacDataPort);
            for (int c = 0; c < 3; ++c) {
                if (out && rgb[c] > 0) --rgb[c];
                if (!out && rgb[c] < gSaved[entry][c]) ++rgb[c];
            }
            PortOut(kDacWriteIndexPort, static_cast<uint8_t>(entry));
            for (uint8_t v : rgb) PortOut(kDacDataPort, v);
        }
    }
}

void WriteNumber(unsigned value) {
    char digits[8];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) WriteChar(static_cast<uint8_t>(digits[--n]));
}

// The probe's screen: every cell differs from its neighbours in glyph and
// colours, and the bottom right corner holds a '#'.
void ProbePicture(uint8_t* image) {
    for (int row = 0; row < kScreenRows; ++row) {
        for (int col = 0; col < kScreenColumns; ++col) {
            uint8_t* cell = image + (row * kScreenColumns + col) * 2;
            cell[0] = static_cast<uint8_t>('A' + (row + col) % 26);
            cell[1] = static_cast<uint8_t>(((row * 3 + col) % 16) | (((row + col / 10) % 8) << 4));
        }
    }
    image[kTextBufferBytes - 2] = '#';
}

// The demonstration's screen: the glyph chart, a colour bar, the lamps.
void ChartPicture(uint8_t* image) {
    for (int i = 0; i < kTextBufferBytes; i += 2) {
        image[i] = ' ';
        image[i + 1] = 0x07;
    }
    auto put = [image](int col, int row, uint8_t glyph, uint8_t attribute) {
        uint8_t* cell = image + ((row - 1) * kScreenColumns + (col - 1)) * 2;
        cell[0] = glyph;
        cell[1] = attribute;
    };
    auto text = [&put](int col, int row, const char* s, uint8_t attribute) {
        for (; *s != '\0'; ++s) put(col++, row, static_cast<uint8_t>(*s), attribute);
    };
    text(3, 2, "CP437 on this terminal, 32 glyphs a row:", 0x0F);
    for (int g = 0; g < 256; ++g) put(5 + (g % 32) * 2, 4 + g / 32, static_cast<uint8_t>(g), 0x1E);
    text(3, 13, "The 16 colours, on each background:", 0x0F);
    for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < 16; ++fg) {
            put(5 + fg * 4, 14 + bg, 0xDB, static_cast<uint8_t>(fg | bg << 4));
            put(6 + fg * 4, 14 + bg, 0xFE, static_cast<uint8_t>(fg | bg << 4));
            put(7 + fg * 4, 14 + bg, 0xB0, static_cast<uint8_t>(fg | bg << 4));
        }
    }
    text(3, 23, "lamps:", 0x07);
    put(10, 23, 0xFE, 0x04);
    put(12, 23, 0xFE, 0x8C);
    put(14, 23, 0xFE, 0x0C);
    text(18, 23, "keys: Esc ends, Ins/Del/Home/End change the cursor", 0x05);
}

void ShowKey(uint8_t code) {
    MoveCursor(3, 25);
    SetForeground(15);
    SetBackground(0);
    WriteText("key ");
    WriteNumber(code);
    if (code == 0) {
        WriteText(" ");
        WriteNumber(GetKey());
    }
    WriteText("        ");
}

// Runs this program again as a child on the lent terminal, as a launched
// program would run.
void RunChild() {
    LendTerminal();
    pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", "console_exercise", "--child", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status;
    while (child > 0 && waitpid(child, &status, 0) < 0) {
    }
    TakeBackTerminal();
}

// The child's part: tells what kind of terminal it was handed.
int ReportTerminal() {
    struct termios modes;
    bool cooked = tcgetattr(0, &modes) == 0 && (modes.c_lflag & ICANON) != 0 &&
                  (modes.c_lflag & ECHO) != 0 && (modes.c_oflag & OPOST) != 0;
    printf("child sees a %s terminal\n", cooked ? "cooked" : "raw");
    return 0;
}

[[noreturn]] void Probe(bool inlineOnly, bool fade) {
    static uint8_t image[kTextBufferBytes];
    if (!inlineOnly) {
        SavePalette();
        if (fade) Fade(true);
        ProbePicture(image);
        CopyToTextBuffer(image);
        if (fade) Fade(false);
        MoveCursor(30, 12);
        SetForeground(15);
        SetBackground(1);
    }
    WriteText("ready");
    if (inlineOnly) WriteLineEnd();
    for (;;) {
        while (!KeyAvailable()) {
        }
        uint8_t key = GetKey();
        switch (key) {
            case 'e':
                EndProgram(0);
            case 'r':
                exit(0);
            case 'f':
                FailStop(kErrorPathNotFound, MakePlace(0x0042, 0x0007));
            case 's':
                raise(SIGSEGV);
                break;
            case 'a':
                abort();
            case 'w':
                // Busy elsewhere from now on: no key read, no retrace. The
                // second write comes within the first one's frame.
                WriteText(" work");
                WriteText("ing");
                for (;;) pause();
            case 'b':
                // Far more writes than frames, and the report right after.
                for (uint8_t row = 1; row <= 20; ++row) {
                    MoveCursor(50, row);
                    WriteText("burst line ");
                    WriteChar(static_cast<uint8_t>('A' + row - 1));
                }
                FailStop(kErrorPathNotFound, MakePlace(0x0042, 0x0008));
            case 'l':
                RunChild();
                if (!inlineOnly) MoveCursor(30, 13);
                WriteText("back");
                if (inlineOnly) WriteLineEnd();
                break;
            default:
                if (inlineOnly) {
                    WriteText("key ");
                    WriteNumber(key);
                    if (key == 0) {
                        WriteText(" ");
                        WriteNumber(GetKey());
                    }
                    WriteLineEnd();
                } else {
                    ShowKey(key);
                }
                break;
        }
    }
}

void Demonstrate() {
    static uint8_t image[kTextBufferBytes];
    WriteText("Fading into the chart; Esc there fades back out.");
    WriteLineEnd();
    SavePalette();
    Fade(true);
    ChartPicture(image);
    CopyToTextBuffer(image);
    Fade(false);
    SetCursorLines(6, 7);
    MoveCursor(3, 25);
    for (;;) {
        uint8_t key = GetKey();
        if (key == 27) break;
        if (key == 0) {
            uint8_t scan = GetKey();
            if (scan == 82) SetCursorLines(6, 7);   // Ins: underline
            if (scan == 83) SetCursorLines(0, 7);   // Del: block
            if (scan == 71) SetCursorLines(4, 7);   // Home: lower half
            if (scan == 79) SetCursorLines(32, 0);  // End: hidden
            MoveCursor(3, 25);
            SetForeground(15);
            WriteText("key 0 ");
            WriteNumber(scan);
            WriteText("      ");
        } else {
            ShowKey(key);
        }
        MoveCursor(3, 25);
    }
    SavePalette();
    Fade(true);
    SetForeground(7);
    SetBackground(0);
    ClearScreen();
    Fade(false);
    SetCursorLines(6, 7);
}

}  // namespace

int main(int argc, char** argv) {
    bool probe = false;
    bool inlineOnly = false;
    bool fade = true;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--probe") == 0) probe = true;
        if (strcmp(argv[i], "--inline") == 0) inlineOnly = true;
        if (strcmp(argv[i], "--no-fade") == 0) fade = false;
        if (strcmp(argv[i], "--child") == 0) return ReportTerminal();
    }
    StartConsole();
    SetCursorLines(32, 0);
    SetForeground(10);
    WriteText("console exercise: ");
    SetForeground(7);
    WriteText("written in line");
    WriteLineEnd();
    if (probe) Probe(inlineOnly, fade);
    Demonstrate();
    EndProgram(0);
}
