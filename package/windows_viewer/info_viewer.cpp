// QEM-INFO.EXE for Windows: shows the release's FILE_ID.ANS in the console,
// then the release details and the memory Windows has free, and ends on a
// key. The installer starts it by its full path with an empty command line,
// so it finds the release beside itself. It draws whole cells through the
// console's own API, each CP437 glyph as its Unicode character: a console
// that does not read escape sequences still shows the art as it is.
#include <windows.h>

#include "platform/console.h"
#include "platform/terminal/cp437.h"
#include "tools/splash/ansi_art.h"

namespace {

constexpr DWORD kArtBytes = 16384;
constexpr uint16_t kArtRows = 50;
constexpr uint8_t kDetailRows = 7;
constexpr DWORD kPathCapacity = 1024;

const wchar_t* const kReleaseFiles[] = {L"QEM-XM01.XM", L"QEM-INFO.EXE", L"FILE_ID.ANS",
                                        L"FILE_ID.DIZ", L"FILE_ID.PCB"};

uint8_t artBytes[kArtBytes];
uint8_t artCells[ansi_art::kMaxColumns * kArtRows * 2];
CHAR_INFO screen[kScreenColumns * kScreenRows];
wchar_t directory[kPathCapacity];  // with its closing backslash
DWORD directoryLength;
wchar_t name[kPathCapacity];

// Where the next text goes on the screen image, and in which colours.
uint8_t column;
uint8_t row;
WORD attribute = ansi_art::kDefaultAttribute;

void Colours(uint8_t foreground) {
    attribute = foreground;
}

void MoveTo(uint8_t toColumn, uint8_t toRow) {
    column = toColumn;
    row = toRow;
}

void PutGlyph(uint8_t glyph) {
    if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return;
    CHAR_INFO& cell = screen[(row - 1) * kScreenColumns + (column - 1)];
    cell.Char.UnicodeChar = static_cast<WCHAR>(Cp437Glyph(glyph));
    cell.Attributes = attribute;
    ++column;
}

void PutText(const char* text) {
    while (*text != '\0') PutGlyph(static_cast<uint8_t>(*text++));
}

// The release's names are ASCII, so each wide character is its glyph.
void PutName(const wchar_t* text) {
    while (*text != L'\0') PutGlyph(static_cast<uint8_t>(*text++));
}

void PutNumber(uint64_t value) {
    char digits[21];
    uint8_t n = sizeof digits - 1;
    digits[n] = '\0';
    do {
        digits[--n] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    PutText(&digits[n]);
}

// The name beside this program, zero-terminated in `name`; false when the
// path would not fit.
bool NameBeside(const wchar_t* file) {
    DWORD at = 0;
    for (; at < directoryLength; ++at) name[at] = directory[at];
    for (; *file != L'\0'; ++file) {
        if (at + 1 >= kPathCapacity) return false;
        name[at++] = *file;
    }
    name[at] = L'\0';
    return true;
}

// Reads the art and lays it into the screen image from the top; gives the
// number of rows it takes, or 0 when the file cannot be read.
uint16_t LayOutArt() {
    if (!NameBeside(L"FILE_ID.ANS")) return 0;
    const HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    DWORD size = 0;
    const bool read = ReadFile(file, artBytes, kArtBytes, &size, nullptr) != 0;
    CloseHandle(file);
    if (!read) return 0;
    const ansi_art::Sauce sauce = ansi_art::ReadSauce(artBytes, size);
    ansi_art::Canvas canvas{artCells, ansi_art::kMaxColumns, kArtRows};
    const ansi_art::Result result = ansi_art::Decode(artBytes, sauce.artBytes, canvas);
    uint16_t rows = result.rowsUsed;
    if (rows > kScreenRows - kDetailRows) rows = kScreenRows - kDetailRows;
    for (uint16_t i = 0; i < rows * kScreenColumns; ++i) {
        screen[i].Char.UnicodeChar = static_cast<WCHAR>(Cp437Glyph(artCells[2 * i]));
        // The console's attribute bits are the text mode's: the top one is
        // the bright background that the art's blink bit stands for.
        screen[i].Attributes = artCells[2 * i + 1];
    }
    return rows == 0 ? 1 : rows;
}

bool SizeOf(const wchar_t* file, uint64_t& size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!NameBeside(file) || !GetFileAttributesExW(name, GetFileExInfoStandard, &data)) {
        return false;
    }
    size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    return true;
}

uint64_t FreeMegabytes() {
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullAvailPhys / (1024 * 1024);
}

void ShowDetails(uint8_t top) {
    MoveTo(1, top);
    Colours(7);
    PutText(" released by ");
    Colours(15);
    PutText(QEM_RELEASER);
    Colours(7);
    PutText(" on " QEM_RELEASE_DATE " at " QEM_RELEASE_TIME ", in five files:");
    uint8_t shown = 0;
    for (const wchar_t* file : kReleaseFiles) {
        MoveTo(static_cast<uint8_t>(shown % 2 == 0 ? 4 : 41),
               static_cast<uint8_t>(top + 1 + shown / 2));
        Colours(12);
        PutName(file);
        while (column < (shown % 2 == 0 ? 4 : 41) + 14) PutGlyph(' ');
        Colours(7);
        uint64_t size;
        if (SizeOf(file, size)) {
            PutNumber(size);
            PutText(" bytes");
        } else {
            PutText("not here");
        }
        ++shown;
    }
    MoveTo(1, static_cast<uint8_t>(top + 5));
    Colours(8);
    PutText(" ");
    PutNumber(FreeMegabytes());
    PutText(" MB of memory free - press any key");
}

// Draws the screen image into the console window's top left corner, which
// is where the window shows whatever the buffer's size; gives that corner.
COORD Draw(HANDLE out) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    COORD corner{0, 0};
    if (!GetConsoleScreenBufferInfo(out, &info)) return corner;
    corner = COORD{info.srWindow.Left, info.srWindow.Top};
    SMALL_RECT region{corner.X, corner.Y, static_cast<SHORT>(corner.X + kScreenColumns - 1),
                      static_cast<SHORT>(corner.Y + kScreenRows - 1)};
    WriteConsoleOutputW(out, screen, COORD{kScreenColumns, kScreenRows}, COORD{0, 0}, &region);
    return corner;
}

// Waits for a key to go down; the release of the key that started this
// program, or a mouse or window event, is no key.
void WaitForKey(HANDLE in) {
    INPUT_RECORD record;
    DWORD read = 0;
    while (ReadConsoleInputW(in, &record, 1, &read)) {
        if (read == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
    }
}

}  // namespace

int main() {
    directoryLength = GetModuleFileNameW(nullptr, directory, kPathCapacity);
    if (directoryLength >= kPathCapacity) directoryLength = 0;
    while (directoryLength > 0 && directory[directoryLength - 1] != L'\\') --directoryLength;

    for (CHAR_INFO& cell : screen) {
        cell.Char.UnicodeChar = L' ';
        cell.Attributes = ansi_art::kDefaultAttribute;
    }
    uint16_t rows = LayOutArt();
    if (rows == 0) {
        MoveTo(1, 1);
        Colours(7);
        PutText(" FILE_ID.ANS cannot be read");
        rows = 1;
    }
    ShowDetails(static_cast<uint8_t>(rows + 2));

    // The console itself, whatever the standard handles are: a program
    // started with its output redirected still shows its screen, and one
    // started by a parent on a pseudo console has standard handles that
    // may not be the console's at all.
    const HANDLE out =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE in =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    const COORD corner = Draw(out);
    WaitForKey(in);
    // The shell's next line goes below the last line of the screen, not
    // over it.
    const SHORT below = static_cast<SHORT>(rows + 8 <= kScreenRows ? rows + 8 : kScreenRows);
    SetConsoleCursorPosition(out, COORD{0, static_cast<SHORT>(corner.Y + below - 1)});
    DWORD written = 0;
    WriteConsoleW(out, L"\r\n", 2, &written, nullptr);
    return 0;
}
