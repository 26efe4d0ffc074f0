// The PC console on a terminal, or in memory alone (headless): its start,
// its keys and the frames it draws; the console calls themselves work on the
// VGA model (platform/terminal/vga_console.cpp). The model is the truth; the
// terminal is brought up to date from it within a frame (1/70 s) of each
// console call that changes the screen (platform/host/frame_timing.cpp), and
// at once at each retrace edge (palette changes), at each key wait, before a
// hand-over and at the end.
//
// Until the first whole-screen change the console writes in line with the
// terminal's own output (platform/host/inline_text.cpp); then it takes the
// alternate screen and draws the model whole, diffed from then on.
#include "platform/console.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/failure.h"
#include "platform/host/console_choices.h"
#include "platform/host/console_screen.h"
#include "platform/host/frame_timing.h"
#include "platform/host/host_console.h"
#include "platform/host/host_places.h"
#include "platform/host/host_terminal.h"
#include "platform/host/inline_text.h"
#include "platform/host/key_decoder.h"
#include "platform/host/scripted_run.h"
#include "platform/host/terminal.h"
#include "platform/terminal/colour_tier.h"
#include "platform/terminal/key_buffer.h"
#include "platform/terminal/renderer.h"
#include "platform/terminal/vga_console.h"
#include "platform/terminal/vga_text.h"

namespace {

enum class Mode { kOff, kHeadless, kTerminal };

Mode gMode = Mode::kOff;
bool gBreakNoted = false;

// What turns terminal bytes into the keys the keyboard buffer holds.
KeyDecoder gDecoder;

// Drawing on the terminal.
bool gWholeScreen = false;  // the first whole-screen change has happened
bool gOnAlternate = false;
uint16_t gRows = kScreenRows;
uint16_t gCols = kScreenColumns;
Frame gFrame;
char gRendered[kRenderBytesMax];
bool gLineOpenUnderScreen = false;

// How long input may sit still before a lone Esc is the Esc key, and how
// long a key wait sleeps between looks at the screen.
constexpr int kEscPauseMillis = 30;
constexpr int kKeyPollMillis = 50;

// Headless key polls in a row that found nothing.
uint32_t gIdleLooks = 0;
constexpr uint32_t kIdleLooksMax = 5000000;

// What a console call changed shows within a frame, as it would in video
// memory: a long operation after it (a file copy) must not leave it unseen.
void ShowNow() {
    if (gMode == Mode::kHeadless) WatchScriptedScreen();
    if (gMode == Mode::kTerminal) ShowWithinFrame();
}

void ClearKeys() {
    ResetKeyDecoder(gDecoder);
    ClearKeyBuffer();
}

void QueueKeys(const uint16_t* keys, uint8_t count) {
    for (uint8_t i = 0; i < count; ++i) {
        if (keys[i] == kKeyBreak) {
            gBreakNoted = true;
        } else {
            BufferKey(keys[i]);
        }
    }
}

void Decode(const uint8_t* bytes, size_t count) {
    uint16_t keys[kMaxKeysPerStep];
    for (size_t i = 0; i < count; ++i) QueueKeys(keys, DecodeKeyByte(gDecoder, bytes[i], keys));
}

void DecodePause() {
    uint16_t keys[kMaxKeysPerStep];
    QueueKeys(keys, DecodeKeyPause(gDecoder, keys));
}

// Brings the screen up to date, then waits a little for terminal input.
// Keys already waiting are no wait: they are taken without a frame.
void WaitForInput(int millis) {
    FlushScreen();
    bool holding = KeyDecoderHolding(gDecoder);
    if (holding) millis = kEscPauseMillis;
    // Each byte gives at most two keys; leave room for them.
    uint8_t bytes[64];
    size_t room = (kKeyBufferSize - KeysBuffered()) / kMaxKeysPerStep;
    if (room == 0) return;
    size_t n = ReadTerminal(bytes, room < sizeof bytes ? room : sizeof bytes, millis);
    if (n > 0) {
        Decode(bytes, n);
    } else if (holding) {
        DecodePause();
    }
}

void ActOnBreak() {
    if (gMode == Mode::kTerminal) {
        FlushScreen();
        ReleaseTerminal();
        WriteTerminalAfterRelease("^C\r\n", 4);
    } else {
        PutConsoleChar('^');
        PutConsoleChar('C');
        PutConsoleChar('\r');
        PutConsoleChar('\n');
    }
    EndProgram(255);
}

void CheckBreak() {
    if (gMode == Mode::kTerminal && TakeTerminalBreak()) gBreakNoted = true;
    if (gMode == Mode::kHeadless && TakeScriptedBreak()) gBreakNoted = true;
    if (gBreakNoted) {
        gBreakNoted = false;
        ActOnBreak();
    }
}

void Start(Mode mode) {
    if (gMode == Mode::kTerminal) ReleaseTerminal();
    gMode = mode;
    ResetConsoleVga();
    gBreakNoted = false;
    gIdleLooks = 0;
    ClearKeys();
    gWholeScreen = false;
    MarkAllRowsChanged();
    gOnAlternate = false;
    StartInline(mode == Mode::kTerminal);
    ResetFrameTiming();
    ForgetFrame(gFrame);
    gRows = kScreenRows;
    gCols = kScreenColumns;
}

// The attribute the terminal's own text is taken to have: the one under
// the cursor at start.
void TakeStartAttribute() {
    TakeAttributeUnderCursor();
    SetInlineStartAttribute(CurrentAttribute());
}

}  // namespace

void BeginConsoleCall() {
    BeginConsoleWork();
}

void EndConsoleCall() {
    ShowNow();
    EndConsoleWork();
}

void CheckConsoleBreak() {
    CheckBreak();
}

// A terminal smaller than the screen shows its top left; its last row says
// so, or the user would never learn why the prompt or the lamps are missing.
// The note is drawn over what the renderer sent, with the cursor and pen
// saved around it, and again after every output, since cells of that row
// may just have been drawn over it. The last column stays free, so that
// nothing can make the terminal wrap or scroll.
void DrawSmallTerminalNote() {
    // The installer's screens keep their last two rows blank, so the common
    // 80x24 terminal loses nothing and is left without a note.
    constexpr uint16_t kRowsThatShowEverything = kScreenRows - 1;
    if (gRows >= kRowsThatShowEverything && gCols >= kScreenColumns) return;
    if (gRows < 1 || gCols < 2) return;
    char note[96];
    int length = snprintf(note, sizeof note, " the screen needs 80x25; this terminal is %ux%u ",
                          static_cast<unsigned>(gCols), static_cast<unsigned>(gRows));
    if (length < 0) return;
    size_t shown = static_cast<size_t>(length);
    if (shown > static_cast<size_t>(gCols - 1)) shown = static_cast<size_t>(gCols - 1);
    char bytes[160];
    int start = snprintf(bytes, sizeof bytes,
                         "\x1b"
                         "7\x1b[%u;1H\x1b[0;7m",
                         static_cast<unsigned>(gRows));
    if (start < 0) return;
    size_t n = static_cast<size_t>(start);
    memcpy(bytes + n, note, shown);
    n += shown;
    memcpy(bytes + n,
           "\x1b[0m\x1b"
           "8",
           6);
    n += 6;
    WriteTerminal(bytes, n);
}

namespace {

// Returns whether bytes went out.
bool SendFrame() {
    if (gMode != Mode::kTerminal || !TerminalDrawable()) return false;
    FrameGoesOut();
    bool sent = SendInline();
    if (!gWholeScreen) return sent;
    if (TakeTerminalResize()) {
        TerminalSize(gRows, gCols);
        ForgetFrame(gFrame);
    }
    if (!gOnAlternate) {
        EnterAlternateScreen(gLineOpenUnderScreen);
        gLineOpenUnderScreen = false;  // closed on the first way back
        gOnAlternate = true;
        ForgetFrame(gFrame);
    }
    size_t n = RenderScreen(ConsoleVga(), gRows, gCols, gFrame, gRendered, sizeof gRendered,
                            TakeChangedRows());
    if (n == 0) return sent;
    WriteTerminal(gRendered, n);
    DrawSmallTerminalNote();
    return true;
}

}  // namespace

void FlushScreen() {
    BeginConsoleWork();
    if (SendFrame()) FrameWentOut();
    EndConsoleWork();
}

void RedrawWholeScreen() {
    BeginConsoleWork();
    gOnAlternate = false;
    ForgetFrame(gFrame);
    InlineTerminalReset();
    EndConsoleWork();
}

void TakeWholeScreen() {
    // A start-up line left open under the prompt is closed when the normal
    // screen comes back, so that what is written after the program (the
    // failure report, "^C", the shell's prompt) starts on a line of its own.
    BeginConsoleWork();
    if (WritingInline()) gLineOpenUnderScreen = ConsoleVga().cursorColumn != 1;
    gWholeScreen = true;
    EndInline();
    MarkAllRowsChanged();
    EndConsoleWork();
}

// The terminal is refused before anything is sent to it.
void RefuseTerminal(const TerminalFacts& facts, TierChoice choice) {
    SayTerminalRefused(facts, choice);
    gMode = Mode::kOff;
    EndInline();
    FailStop(kErrorDiskBase + 2, kAtConsoleStart);  // drive not ready
}

void StartConsole() {
    Start(Mode::kTerminal);
    TerminalFacts facts = FactsOfTerminal();
    ColourTier tier = ColourTier::kDirect;
    TierChoice choice = ChooseColourTier(facts, tier);
    if (choice != TierChoice::kChosen) RefuseTerminal(facts, choice);
    if (!OpenTerminal()) {
        fprintf(stderr, "There is no terminal to show the screen on (/dev/tty: %s).\n",
                strerror(errno));
        gMode = Mode::kOff;
        EndInline();
        FailStop(kErrorDiskBase + 2, kAtConsoleStart);  // drive not ready
    }
    TerminalSize(gRows, gCols);
    uint16_t row, col;
    VgaState& vga = ConsoleVga();
    const StartQueries ask = ChooseStartQueries(facts);
    bool answered = false;
    bool located = QueryTerminalStart(ask.palette, ask.cursorStyle, row, col, answered);
    facts.paletteAnswered = answered;
    ChooseColourTier(facts, tier);
    gFrame.tier = tier;
    gFrame.blinks = ShowsBlink(facts);
    SetInlineColours(tier, gFrame.blinks);
    if (tier == ColourTier::kPalette || tier == ColourTier::kLinuxPalette) {
        PutBackPaletteOnLeaving(tier == ColourTier::kLinuxPalette);
    }
    if (located) {
        vga.cursorRow = static_cast<uint8_t>(row < kScreenRows ? (row < 1 ? 1 : row) : kScreenRows);
        vga.cursorColumn =
            static_cast<uint8_t>(col < kScreenColumns ? (col < 1 ? 1 : col) : kScreenColumns);
    } else {
        // No answer: most likely a fresh line at the bottom, where a command
        // that has scrolled the terminal leaves its cursor.
        vga.cursorRow = static_cast<uint8_t>(gRows < kScreenRows ? gRows : kScreenRows);
        vga.cursorColumn = 1;
    }
    TakeStartAttribute();
}

ColourTier ConsoleColourTier() {
    return gFrame.tier;
}

void StartConsoleHeadless() {
    Start(Mode::kHeadless);
    TakeStartAttribute();
}

void PushInput(const char* bytes, size_t count) {
    if (gMode != Mode::kHeadless) return;
    gIdleLooks = 0;
    Decode(reinterpret_cast<const uint8_t*>(bytes), count);
    DecodePause();
}

bool KeyAvailable() {
    CheckBreak();
    if (KeyByteWaiting()) {
        gIdleLooks = 0;
        return true;
    }
    if (gMode != Mode::kTerminal) {
        // A run from the command line types what the waiting stage wants.
        if (gMode == Mode::kHeadless && ScriptedKeysWanted()) return KeysBuffered() > 0;
        // Headless, only PushInput brings keys; a loop that waits for one
        // without it would never end.
        if (++gIdleLooks == kIdleLooksMax) {
            fprintf(stderr, "KeyAvailable: waiting for input that was never pushed\n");
            FailStop(kErrorReadPastEnd, kAtConsoleInput);
        }
        return false;
    }
    WaitForInput(kKeyPollMillis);
    CheckBreak();
    return KeysBuffered() > 0;
}

uint8_t GetKey() {
    CheckBreak();
    while (!KeyByteWaiting()) {
        if (gMode != Mode::kTerminal) {
            if (gMode == Mode::kHeadless && ScriptedKeysWanted()) continue;
            // Nothing more will ever come: waiting would hang.
            fprintf(stderr, "GetKey: no input left to read\n");
            FailStop(kErrorReadPastEnd, kAtConsoleInput);
        }
        WaitForInput(1000);
        CheckBreak();
    }
    return TakeKeyByte();
}

uint8_t CursorStartLine() {
    return ConsoleVga().cursorStart;
}
uint8_t CursorEndLine() {
    return ConsoleVga().cursorEnd;
}
