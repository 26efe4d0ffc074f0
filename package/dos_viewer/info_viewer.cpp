// QEM-INFO.EXE for DOS: shows the release's FILE_ID.ANS on the text screen,
// then the release details and the memory that DOS has left free, and ends
// on a key. The installer starts it by its full path with an empty command
// line, so it finds the release beside itself.
#include "platform/console.h"
#include "platform/dos/bios.h"
#include "platform/dos/dos_call.h"
#include "platform/dos/dos_program.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "tools/splash/ansi_art.h"

namespace {

constexpr uint16_t kArtBytes = 16384;
constexpr uint16_t kArtRows = 50;
constexpr uint8_t kDetailRows = 7;

const char* const kReleaseFiles[] = {"QEM-XM01.XM", "QEM-INFO.EXE", "FILE_ID.ANS", "FILE_ID.DIZ",
                                     "FILE_ID.PCB"};

uint8_t artBytes[kArtBytes];
uint8_t artCells[ansi_art::kMaxColumns * kArtRows * 2];
uint8_t screen[kTextBufferBytes];
ShortString directory;  // with its closing backslash
char name[256];

void Colours(uint8_t foreground) {
    SetForeground(foreground);
    SetBackground(0);
}

void WriteNumber(uint32_t value) {
    char digits[11];
    uint8_t n = sizeof digits - 1;
    digits[n] = '\0';
    do {
        digits[--n] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    WriteText(&digits[n]);
}

// The name beside this program, zero-terminated in `name`.
void NameBeside(const char* file) {
    ShortString path;
    AssignText(path, directory);
    AppendText(path, file);
    ToAsciiz(path, name);
}

// Reads the art and lays it into the screen image from the top; gives the
// number of rows it takes, or 0 when the file cannot be read.
uint16_t LayOutArt() {
    NameBeside("FILE_ID.ANS");
    Registers regs{};
    regs.ax = 0x3D00;
    regs.dx = Offset(name);
    uint16_t error;
    if (!TryDos(regs, error)) return 0;
    uint16_t handle = regs.ax;
    regs = Registers{};
    regs.ax = 0x3F00;
    regs.bx = handle;
    regs.cx = kArtBytes;
    regs.dx = Offset(artBytes);
    bool read = TryDos(regs, error);
    uint16_t size = regs.ax;
    regs = Registers{};
    regs.ax = 0x3E00;
    regs.bx = handle;
    CallDos(regs);
    if (!read) return 0;
    ansi_art::Sauce sauce = ansi_art::ReadSauce(artBytes, size);
    ansi_art::Canvas canvas{artCells, ansi_art::kMaxColumns, kArtRows};
    ansi_art::Result result = ansi_art::Decode(artBytes, sauce.artBytes, canvas);
    uint16_t rows = result.rowsUsed;
    if (rows > kScreenRows - kDetailRows) rows = kScreenRows - kDetailRows;
    for (uint16_t i = 0; i < rows * kScreenColumns * 2; ++i) screen[i] = artCells[i];
    return rows == 0 ? 1 : rows;
}

// DOS's search leaves the size of what it found in the default transfer
// area, at offset 1Ah of the 80h bytes behind the PSP.
bool SizeOf(const char* file, uint32_t& size) {
    NameBeside(file);
    Registers regs{};
    regs.ax = 0x4E00;
    regs.dx = Offset(name);
    uint16_t error;
    if (!TryDos(regs, error)) return false;
    uint16_t psp = ProgramSegment();
    size = PeekWord(psp, 0x80 + 0x1A) | static_cast<uint32_t>(PeekWord(psp, 0x80 + 0x1C)) << 16;
    return true;
}

uint32_t FreeKilobytes() {
    Registers regs{};
    regs.ax = 0x4800;
    regs.bx = 0xFFFF;  // more than there can be: DOS answers with the largest block
    CallDos(regs);
    return static_cast<uint32_t>(regs.bx) * 16 / 1024;
}

void ShowDetails(uint8_t row) {
    MoveCursor(1, row);
    Colours(7);
    WriteText(" released by ");
    Colours(15);
    WriteText(QEM_RELEASER);
    Colours(7);
    WriteText(" on " QEM_RELEASE_DATE " at " QEM_RELEASE_TIME ", in five files:");
    uint8_t shown = 0;
    for (const char* file : kReleaseFiles) {
        MoveCursor(static_cast<uint8_t>(shown % 2 == 0 ? 4 : 41),
                   static_cast<uint8_t>(row + 1 + shown / 2));
        Colours(12);
        ShortString padded;
        AssignText(padded, file);
        while (padded.length < 14) AppendChar(padded, ' ');
        WriteText(padded);
        Colours(7);
        uint32_t size;
        if (SizeOf(file, size)) {
            WriteNumber(size);
            WriteText(" bytes");
        } else {
            WriteText("not here");
        }
        ++shown;
    }
    MoveCursor(1, static_cast<uint8_t>(row + 5));
    Colours(8);
    WriteText(" ");
    WriteNumber(FreeKilobytes());
    WriteText(" KB of memory free - press any key");
}

}  // namespace

extern "C" [[noreturn]] void StartDosProgram() {
    HookInterrupts();
    StartConsole();
    OwnProgramPath(directory);
    while (directory.length > 0 && LastChar(directory) != '\\') DropLast(directory);

    for (uint16_t i = 0; i < kTextBufferBytes; i += 2) {
        screen[i] = ' ';
        screen[i + 1] = ansi_art::kDefaultAttribute;
    }
    uint16_t rows = LayOutArt();
    CopyToTextBuffer(screen);
    if (rows == 0) {
        MoveCursor(1, 1);
        Colours(7);
        WriteText(" FILE_ID.ANS cannot be read");
        rows = 1;
    }
    ShowDetails(static_cast<uint8_t>(rows + 2));

    while (!KeyAvailable()) {
    }
    if (GetKey() == 0) GetKey();  // the scan code of an extended key
    MoveCursor(1, static_cast<uint8_t>(rows + 8 <= kScreenRows ? rows + 8 : kScreenRows));
    Colours(7);
    EndProgram(0);
}
