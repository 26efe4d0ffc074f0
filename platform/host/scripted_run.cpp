#include "platform/host/scripted_run.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "installer/package_format.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/host/console_screen.h"
#include "platform/host/failure_name.h"
#include "platform/host/failure_words.h"
#include "platform/host/host_console.h"
#include "platform/host/host_files.h"
#include "platform/host/host_places.h"
#include "platform/host/key_decoder.h"
#include "platform/host/release_table.h"
#include "platform/terminal/cp437.h"

namespace {

// Where the run is, told by the key waits: the stages ask for keys in a
// fixed order, and only the destination editor shows the cursor.
enum class Stage : uint8_t {
    kOff,
    kStarting,    // nothing typed yet; the first wait is the editor's
    kTyped,       // the destination and Enter given
    kExtracting,  // the key at the release panel given
    kViewer,      // the key at the end given, for the viewer to run
};

Stage gStage = Stage::kOff;
ScriptedRunSettings gSettings;
volatile sig_atomic_t gBreak = 0;

// What the extraction has shown so far: the entries whose log lines have
// appeared and the last percentage.
uint16_t gAnnounced = 0;
InstalledWalk gWalk;
int gPercent = -1;

// The places on the screen that the stages draw and this reads.
constexpr uint8_t kLogColumn = 47;
constexpr uint8_t kLogTopRow = 14;
constexpr uint8_t kLogRows = 5;
constexpr uint8_t kLogWidth = 32;
constexpr uint8_t kPercentColumn = 69;
constexpr uint8_t kPercentRow = 8;
constexpr uint8_t kPanelColumn = 47;
constexpr uint8_t kPanelFirstRow = 14;  // releaser, date and time below each other
constexpr uint8_t kBarCells = 40;

uint8_t CellAt(uint8_t column, uint8_t row) {
    return ReadTextBuffer(static_cast<uint16_t>(((row - 1) * kScreenColumns + (column - 1)) * 2));
}

bool CursorShown() {
    return (CursorStartLine() & 0x20) == 0;
}

void WriteAll(const char* bytes, size_t count) {
    while (count > 0) {
        ssize_t written = write(STDERR_FILENO, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // nobody reads: the install goes on regardless
        bytes += written;
        count -= static_cast<size_t>(written);
    }
}

void WriteLine(const char* text) {
    WriteAll(text, strlen(text));
    WriteAll("\n", 1);
}

void Push(const char* bytes) {
    PushInput(bytes, strlen(bytes));
}

// The text of a screen row from `column`, `width` cells, trailing blanks
// dropped. The screen is watched after every change of it, so the row is
// read straight out of the adapter's text buffer.
void RowText(uint8_t column, uint8_t row, uint8_t width, ShortString& text) {
    const uint8_t* cells = ConsoleVga().text + ((row - 1) * kScreenColumns + (column - 1)) * 2;
    uint8_t length = 0;
    for (uint8_t i = 0; i < width; ++i) {
        text.text[i] = cells[2 * i];
        if (cells[2 * i] != ' ') length = static_cast<uint8_t>(i + 1);
    }
    text.length = length;
}

uint8_t Upper(uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - ('a' - 'A')) : c;
}

// The window shows the first cells of a line, its directory upper-cased.
bool ShowsLine(const ShortString& shown, const ShortString& line) {
    uint8_t length = line.length < kLogWidth ? line.length : kLogWidth;
    while (length > 0 && line.text[length - 1] == ' ') --length;
    if (shown.length != length) return false;
    for (uint8_t i = 0; i < length; ++i) {
        if (Upper(shown.text[i]) != Upper(line.text[i])) return false;
    }
    return true;
}

// The newest line of the log window: its lowest row that is not blank.
void NewestLogLine(ShortString& line) {
    line.length = 0;
    for (uint8_t k = kLogRows; k > 0; --k) {
        RowText(kLogColumn, static_cast<uint8_t>(kLogTopRow + k - 1), kLogWidth, line);
        if (line.length > 0) return;
    }
}

// A recorded path may be as deep as a release goes: a folder's path of up
// to 65535 bytes, then a name.
char gHostPath[65536 + 256 + 2];

void TellEntry(const TableEntry& entry) {
    ShortString installed;
    InstalledName(gWalk, entry, installed);
    if (gSettings.output != ScriptedOutput::kLines) return;
    if (InstalledHostPath(gWalk, entry, installed, gHostPath, sizeof gHostPath)) {
        WriteLine(gHostPath);
    }
}

// An entry is told once its line shows as the window's newest; entries
// the window passed over unseen are told with the next one seen.
void FollowLog() {
    uint16_t count = TableEntryCount(gSettings.package);
    if (gAnnounced >= count) return;
    ShortString shown;
    NewestLogLine(shown);
    if (shown.length == 0) return;
    TableEntry entry;
    ReadTableEntry(gSettings.package, static_cast<uint16_t>(gAnnounced + 1), entry);
    ShortString line;
    LogLineOf(gWalk, entry, line);
    if (!ShowsLine(shown, line)) return;
    ++gAnnounced;
    TellEntry(entry);
}

void TellRemainingEntries() {
    uint16_t count = TableEntryCount(gSettings.package);
    while (gAnnounced < count) {
        ++gAnnounced;
        TableEntry entry;
        ReadTableEntry(gSettings.package, gAnnounced, entry);
        TellEntry(entry);
    }
}

void DrawBar(int percent) {
    char bar[kBarCells + 16];
    size_t n = 0;
    bar[n++] = '\r';
    bar[n++] = '[';
    int filled = percent * kBarCells / 100;
    for (int i = 0; i < kBarCells; ++i) bar[n++] = i < filled ? '#' : '.';
    n += static_cast<size_t>(snprintf(bar + n, sizeof bar - n, "] %3d%%", percent));
    WriteAll(bar, n);
    NoteErrorLineOpen(true);
}

// The percentage field: three places, dots in front of a shorter number.
void FollowPercent() {
    int percent = 0;
    bool digits = false;
    for (uint8_t i = 0; i < 3; ++i) {
        uint8_t c = CellAt(static_cast<uint8_t>(kPercentColumn + i), kPercentRow);
        if (c >= '0' && c <= '9') {
            percent = percent * 10 + (c - '0');
            digits = true;
        } else if (c != '.') {
            return;  // not drawn yet
        }
    }
    if (!digits || percent > 100 || percent == gPercent) return;
    gPercent = percent;
    if (gSettings.output == ScriptedOutput::kBar) DrawBar(percent);
}

// The panel's three lines, as one, before the extraction starts.
void TellPanel() {
    if (gSettings.output != ScriptedOutput::kLines) return;
    char text[256];
    size_t n = 0;
    for (uint8_t k = 0; k < 3; ++k) {
        ShortString line;
        RowText(kPanelColumn, static_cast<uint8_t>(kPanelFirstRow + k), 34, line);
        char host[200];
        if (Cp437ToUtf8(line.text, line.length, host, sizeof host) == kNotConvertible) continue;
        n += static_cast<size_t>(
            snprintf(text + n, sizeof text - n, "%s%s", k == 0 ? "" : ", ", host));
        if (n >= sizeof text) n = sizeof text - 1;
    }
    WriteAll(text, n);
    WriteAll("\n", 1);
}

// The editor opened again: on the screen the user would type another
// path or press Esc. Here nobody will, so the run ends as after Esc, with
// the archive copy erased, but as a failure with the number the making of
// the directory gave.
[[noreturn]] void RefuseDestination() {
    uint16_t number = LastUncheckedFailure();
    if (number == 0) number = kErrorPathNotFound;
    FileHandle archive;
    BindFile(archive, gSettings.archiveCopy);
    EraseOwn(archive, kAtTargetEraseArchive);
    NoteNamedHostPath(gSettings.destination, kNamedDirectory, "making the destination",
                      kAtTargetDestination);
    FailStop(number, kAtTargetDestination);
}

void NoteBreak(int) {
    gBreak = 1;
}

}  // namespace

bool TypeableInEditor(const char* text, char* why, size_t whyCap) {
    uint8_t typed[256];
    size_t length = strlen(text);
    size_t count = length <= 255 ? Utf8ToCp437(text, length, typed, sizeof typed) : kNotConvertible;
    if (count == kNotConvertible) {
        snprintf(why, whyCap,
                 "has a character the installer's character set (CP437) lacks, "
                 "or is too long");
        return false;
    }
    if (count > kEditorFieldWidth) {
        // The field takes a relative path as the user would type it there.
        snprintf(why, whyCap,
                 "is %zu characters long; the destination field holds %u: cd to a folder "
                 "nearer to it and give the path from there",
                 count, static_cast<unsigned>(kEditorFieldWidth));
        return false;
    }
    // Each character must come out of the key decoder as the key that
    // types it, as it does when the console is fed the same bytes.
    KeyDecoder decoder;
    ResetKeyDecoder(decoder);
    uint16_t keys[256 * kMaxKeysPerStep + kMaxKeysPerStep];
    size_t got = 0;
    for (size_t i = 0; i < length; ++i) {
        got += DecodeKeyByte(decoder, static_cast<uint8_t>(text[i]), keys + got);
    }
    got += DecodeKeyPause(decoder, keys + got);
    bool same = got == count;
    for (size_t i = 0; same && i < count; ++i) same = keys[i] == typed[i] && typed[i] >= 32;
    if (!same) {
        snprintf(why, whyCap,
                 "holds a control character or a key the destination editor "
                 "does not type");
        return false;
    }
    return true;
}

void StartScriptedRun(const ScriptedRunSettings& settings) {
    gSettings = settings;
    gStage = Stage::kStarting;
    gAnnounced = 0;
    gPercent = -1;
    StartWalk(gWalk, gSettings.package);
    struct sigaction action = {};
    action.sa_handler = NoteBreak;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

bool ScriptedKeysWanted() {
    switch (gStage) {
        case Stage::kStarting:
            if (!CursorShown()) return false;
            PushInput(gSettings.destination, strlen(gSettings.destination));
            Push("\r");
            gStage = Stage::kTyped;
            return true;
        case Stage::kTyped:
            if (CursorShown()) RefuseDestination();
            TellPanel();
            Push(" ");
            gStage = Stage::kExtracting;
            return true;
        case Stage::kExtracting:
            if (CursorShown()) return false;
            TellRemainingEntries();
            FinishScriptedOutput();
            if (!gSettings.runViewer) EndProgram(0);
            Push(" ");
            gStage = Stage::kViewer;
            return true;
        default:
            return false;
    }
}

void WatchScriptedScreen() {
    if (gStage != Stage::kExtracting) return;
    FollowLog();
    FollowPercent();
}

bool TakeScriptedBreak() {
    if (gBreak == 0) return false;
    gBreak = 0;
    return true;
}

void FinishScriptedOutput() {
    EndOpenErrorLine();
}
