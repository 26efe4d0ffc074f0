// PROBE.EXE: the dos platform on its own, run in DOSBox by the platform
// tests. The first word of the command line picks a scenario; results go to
// standard output as "name: value" lines, which the tests compare.
#include "platform/console.h"
#include "platform/dos/bios.h"
#include "platform/dos/dos_call.h"
#include "platform/dos/dos_program.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "tests/dos/console_script.h"

namespace {

// Handed to the file and directory calls that can end the program, so that their report reads "at
// 0099:0001". The tests compare that text.
constexpr Place kAtProbe = MakePlace(0x0099, 0x0001);

// DOS function 40h writes CX bytes to handle 1, standard output, so ">" on the command line
// redirects it. An empty text still makes the call: with a count of 0 DOS sets a file's length to
// the current position, which is the end of the output here.
void Print(const char* text) {
    uint16_t n = 0;
    while (text[n] != '\0') ++n;
    Registers regs{};
    regs.ax = 0x4000;
    regs.bx = 1;
    regs.cx = n;
    regs.dx = Offset(text);
    CallDos(regs);
}

void PrintNumber(int32_t value) {
    // Room for a sign, ten digits and the closing zero. The digits are filled in from the end,
    // since the division yields the lowest one first.
    char digits[12];
    uint8_t n = sizeof digits - 1;
    digits[n] = '\0';
    bool negative = value < 0;
    uint32_t magnitude = negative ? static_cast<uint32_t>(-value) : static_cast<uint32_t>(value);
    // The test comes after the first digit, so 0 prints as "0" and not as nothing.
    do {
        digits[--n] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) digits[--n] = '-';
    Print(&digits[n]);
}

void PrintText(const ShortString& text) {
    // One buffer shared by all calls: its text holds only until the next PrintText.
    static char buffer[256];
    ToAsciiz(text, buffer);
    Print(buffer);
}

void Line(const char* name, int32_t value) {
    Print(name);
    Print(": ");
    PrintNumber(value);
    Print("\r\n");
}

// The name may be empty: ExpandLine has then already printed its own and needs only the ": " and
// the value.
void Line(const char* name, const ShortString& value) {
    Print(name);
    Print(": ");
    PrintText(value);
    Print("\r\n");
}

ShortString Text(const char* text) {
    ShortString s;
    AssignText(s, text);
    return s;
}

bool Same(const char* a, const char* b) {
    // Runs on while either text has characters left, so a prefix is no match: "mode" against
    // "modes" differs where the one has its end and the other an 's'.
    for (; *a != '\0' || *b != '\0'; ++a, ++b) {
        if (*a != *b) return false;
    }
    return true;
}

void SaveScreen(const char* name) {
    static uint8_t cells[kTextBufferBytes];
    // The screen is copied to memory before the first file call, so the dump shows it as it was on
    // entry.
    for (uint16_t i = 0; i < kTextBufferBytes; ++i) cells[i] = ReadTextBuffer(i);
    FileHandle file;
    BindFile(file, name);
    // A record size of 1 makes the count given to WriteBlock a count of bytes.
    CreateEmpty(file, 1, kAtProbe);
    WriteBlock(file, cells, kTextBufferBytes, kAtProbe);
    CloseFile(file, kAtProbe);
}

// The order matches the host side of the test: draw, save, tell the cursor, then the same for the
// second drawing. The cursor is told as column * 100 + row.
void ConsoleScenario() {
    StartConsole();
    WriteAcrossScreen();
    SaveScreen("CONSOLE1.BIN");
    Line("cursor", CursorColumn() * 100 + CursorRow());
    ClearAndWrite();
    SaveScreen("CONSOLE2.BIN");
    Line("cursor", CursorColumn() * 100 + CursorRow());
}

// Every key's code; after a 0, whether its scan code is waiting at once.
void KeysScenario() {
    StartConsole();
    for (;;) {
        while (!KeyAvailable()) {
        }
        uint8_t code = GetKey();
        Line("key", code);
        // An extended key gives 0 first and its scan code at the next GetKey, so F1 prints key 0,
        // pending 1, key 59.
        if (code == 0) Line("pending", KeyAvailable() ? 1 : 0);
        if (code == 'q') return;
    }
}

// Fills the file with i * 7 + seed, modulo 256. The first byte is the seed itself, which tells
// files apart later. At most 6000 bytes, the size of the buffer.
void WriteFile(const char* name, uint16_t bytes, uint8_t seed) {
    static uint8_t data[6000];
    for (uint16_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 7 + seed);
    FileHandle file;
    BindFile(file, name);
    CreateEmpty(file, 1, kAtProbe);
    WriteBlock(file, data, bytes, kAtProbe);
    // A write of no bytes must leave the file as it is. DOS's own write call with a count of 0
    // sets the length to the current position, which is the end here.
    WriteBlock(file, data, 0, kAtProbe);
    CloseFile(file, kAtProbe);
}

// The length is in records, and a part record is dropped: 5001 bytes are 5001 records of 1 but
// 2500 records of 2.
int32_t LengthOf(const char* name, uint8_t recordSize) {
    FileHandle file;
    BindFile(file, name);
    OpenExisting(file, recordSize, kAtProbe);
    int32_t length = FileLength(file, kAtProbe);
    CloseFile(file, kAtProbe);
    return length;
}

uint8_t FirstByteOf(const char* name) {
    FileHandle file;
    BindFile(file, name);
    OpenExisting(file, 1, kAtProbe);
    uint8_t byte = 0;
    ReadBlock(file, &byte, 1, kAtProbe);
    CloseFile(file, kAtProbe);
    return byte;
}

void ExpandLine(const char* path) {
    ShortString expanded;
    ExpandPath(Text(path), expanded);
    Print("expand ");
    Print(path);
    Line("", expanded);
}

// The steps build on each other: A.DAT and SUB, made early, are searched for and entered later, so
// moving a step can change the results after it.
void FilesScenario() {
    ShortString text;
    OwnProgramPath(text);
    Line("own path", text);
    CurrentDir(text, kAtProbe);
    Line("current", text);

    WriteFile("A.DAT", 5001, 1);
    Line("length A.DAT", LengthOf("A.DAT", 1));
    Line("words A.DAT", LengthOf("A.DAT", 2));
    {
        static uint8_t block[6000];
        FileHandle file;
        BindFile(file, "A.DAT");
        OpenExisting(file, 2, kAtProbe);
        // Asks for 3000 words, exactly the 6000 bytes of the block, and gets the 2500 whole ones
        // in the file.
        Line("counted", ReadBlockCounted(file, block, 3000, kAtProbe));
        Line("at end", AtEnd(file, kAtProbe) ? 1 : 0);
        // Records count from 0, so 2499 is the last whole word: the next read asks for 10 and
        // counts 1.
        SeekRecord(file, 2499, kAtProbe);
        Line("at end after seek", AtEnd(file, kAtProbe) ? 1 : 0);
        Line("counted after seek", ReadBlockCounted(file, block, 10, kAtProbe));
        SeekRecord(file, 1, kAtProbe);
        ReadBlock(file, block, 1, kAtProbe);
        // Low byte first: bytes 2 and 3 of the file are 2 * 7 + 1 = 15 and 3 * 7 + 1 = 22, and 15
        // + 22 * 256 = 5647.
        Line("word 1", block[0] | block[1] << 8);
        CloseFile(file, kAtProbe);
    }

    // Renaming onto a plain file replaces it.
    WriteFile("B.DAT", 10, 50);
    // Length and seed differ from B.DAT's, so the 10 and 50 read back after the rename prove that
    // the content is B.DAT's.
    WriteFile("C.DAT", 20, 60);
    FileHandle file;
    BindFile(file, "B.DAT");
    RenameFile(file, Text("C.DAT"), kAtProbe);
    Line("renamed bound to C.DAT", TextEquals(file.name, "C.DAT") ? 1 : 0);
    Line("length C.DAT", LengthOf("C.DAT", 1));
    Line("first byte C.DAT", FirstByteOf("C.DAT"));
    FindEntry(Text("B.DAT"), kAttributeDirectory);
    Line("find B.DAT", SearchResult());
    EraseFile(file, kAtProbe);
    FindEntry(Text("C.DAT"), kAttributeDirectory);
    Line("find C.DAT after erase", SearchResult());

    MakeDir(Text("SUB"), kAtProbe);
    // The unchecked form leaves its error for TakeIoResult instead of ending the program. Taking
    // it clears it, so the second call gives 0.
    MakeDirUnchecked(Text("SUB"));
    Line("make existing", TakeIoResult());
    Line("then", TakeIoResult());
    MakeDirUnchecked(Text("NONE\\SUB"));
    Line("make below missing", TakeIoResult());
    FindEntry(Text("SUB"), kAttributeDirectory);
    Line("find SUB", SearchResult());
    // The directory attribute widens the search and does not narrow it: the plain file A.DAT is
    // found just as SUB is.
    FindEntry(Text("A.DAT"), kAttributeDirectory);
    Line("find A.DAT", SearchResult());
    FindEntry(Text("NONE"), kAttributeDirectory);
    Line("find NONE", SearchResult());
    FindEntry(Text("NONE\\X"), kAttributeDirectory);
    Line("find NONE\\X", SearchResult());
    FindEntry(Text("C:"), kAttributeDirectory);
    Line("find C:", SearchResult());

    // Expansion gives a full path in capitals. An empty path yields the current directory with a
    // backslash at its end, a slash becomes a backslash, and ".." stops at the root.
    ExpandLine("");
    ExpandLine("sub");
    ExpandLine("sub\\");
    ExpandLine("C:\\");
    ExpandLine("c:/games/./x/../y");
    ExpandLine("sub\\..\\..\\..\\a.dat");
    ExpandLine("C:");
    ExpandLine("d:foo");
    // From inside SUB, a relative path and "C:x" must start from the drive's current directory, so
    // "C:x" gives C:\SUB\X.
    ChangeDir(Text("SUB"), kAtProbe);
    CurrentDir(text, kAtProbe);
    Line("current", text);
    ExpandLine("");
    ExpandLine("..\\a.dat");
    ExpandLine("C:x");
    ChangeDir(Text("C:\\"), kAtProbe);
    CurrentDir(text, kAtProbe);
    Line("current", text);
    ChangeDir(Text("C:"), kAtProbe);
    CurrentDir(text, kAtProbe);
    Line("current", text);
}

// Makes a file "F", a byte, ".TXT" and a directory "D", the byte, for every
// byte from 80h to FFh, as the installer makes them, and tells each byte
// DOS refused with its number ("file 130: 3"): what a folder DOSBox mounts
// can hold.
void NamesScenario() {
    for (uint16_t code = 0x80; code <= 0xFF; ++code) {
        char file[7] = {'F', static_cast<char>(code), '.', 'T', 'X', 'T', '\0'};
        Registers regs{};
        regs.ax = 0x3C00;
        regs.dx = Offset(file);
        uint16_t error = 0;
        if (TryDos(regs, error)) {
            regs.bx = regs.ax;
            regs.ax = 0x3E00;
            TryDos(regs, error);
        } else {
            Print("file ");
            PrintNumber(code);
            Print(": ");
            PrintNumber(error);
            Print("\r\n");
        }
        char directory[3] = {'D', static_cast<char>(code), '\0'};
        regs = Registers{};
        regs.ax = 0x3900;
        regs.dx = Offset(directory);
        if (!TryDos(regs, error)) {
            Print("directory ");
            PrintNumber(code);
            Print(": ");
            PrintNumber(error);
            Print("\r\n");
        }
    }
}

// Raises INT 24h as DOS would and tells what the handler answered.
void CriticalScenario(uint8_t allowed) {
    uint16_t answer;
    // AH tells the handler which answers are allowed and DI carries the device's error code, here
    // 2. The handler's answer comes back in AL. As no DOS call is under way, an abort answer is
    // only printed and the probe runs on.
    asm volatile("int $0x24" : "=a"(answer) : "a"(static_cast<uint16_t>(allowed << 8)), "D"(2));
    Line("answer", answer & 0xFF);
    Line("noted", qem_critical_error);
    // The vector table lies at segment 0 with four bytes for each interrupt, offset before
    // segment: 1Bh * 4 = 6Ch holds the offset, 6Eh the segment. Both words must match the saved
    // pair.
    uint16_t offset = PeekWord(0, 0x1B * 4);
    Line("break vector given back", offset == qem_saved_break_vector[0] &&
                                            PeekWord(0, 0x1B * 4 + 2) == qem_saved_break_vector[1]
                                        ? 1
                                        : 0);
}

// One fail-stop operation that fails; the report and exit code tell. What
// an earlier case left is cleared first.
void FailScenario(const char* name) {
    FileHandle file;
    BindFile(file, "A.DAT");
    // Deletes A.DAT (41h) and removes SUB (3Ah) by direct DOS calls whose errors are ignored,
    // because either may be absent. EraseFile would end the program there, with a report that
    // looks like the case's own.
    Registers regs{};
    regs.ax = 0x4100;
    regs.dx = Offset("A.DAT");
    CallDos(regs);
    regs = Registers{};
    regs.ax = 0x3A00;
    regs.dx = Offset("SUB");
    CallDos(regs);
    if (Same(name, "open-missing")) {
        BindFile(file, "NONE.DAT");
        OpenExisting(file, 1, kAtProbe);
    } else if (Same(name, "open-in-missing-dir")) {
        BindFile(file, "NONE\\A.DAT");
        OpenExisting(file, 1, kAtProbe);
    } else if (Same(name, "read-past-end")) {
        WriteFile("A.DAT", 10, 0);
        static uint8_t block[20];
        BindFile(file, "A.DAT");
        OpenExisting(file, 1, kAtProbe);
        // One byte more than the file's ten, so the read comes up short and fails.
        ReadBlock(file, block, 11, kAtProbe);
    } else if (Same(name, "write-read-only")) {
        BindFile(file, "PROBE.EXE");
        OpenExisting(file, 1, kAtProbe);
        WriteBlock(file, "x", 1, kAtProbe);
    } else if (Same(name, "chdir-missing")) {
        ChangeDir(Text("NONE"), kAtProbe);
    } else if (Same(name, "chdir-file")) {
        WriteFile("A.DAT", 1, 0);
        ChangeDir(Text("A.DAT"), kAtProbe);
    } else if (Same(name, "chdir-bad-drive")) {
        ChangeDir(Text("Q:\\"), kAtProbe);
    } else if (Same(name, "mkdir-existing")) {
        // SUB was removed above, so the first call makes it and the second is the one that fails.
        MakeDir(Text("SUB"), kAtProbe);
        MakeDir(Text("SUB"), kAtProbe);
    } else if (Same(name, "erase-missing")) {
        BindFile(file, "NONE.DAT");
        EraseFile(file, kAtProbe);
    } else if (Same(name, "rename-onto-itself")) {
        // The same file under another spelling is never erased.
        WriteFile("A.DAT", 10, 0);
        BindFile(file, "A.DAT");
        RenameFile(file, Text(".\\a.dat"), kAtProbe);
    } else if (Same(name, "rename-onto-directory")) {
        WriteFile("A.DAT", 10, 0);
        MakeDir(Text("SUB"), kAtProbe);
        BindFile(file, "A.DAT");
        RenameFile(file, Text("SUB"), kAtProbe);
    }
    // Reached when the operation did not end the program or no branch has that name. The exit code
    // is then 0, and the test sees both that and this text as a mismatch.
    Print("no failure\r\n");
}

// Decimal only, and it stops at the first other character; an empty word gives 0.
uint16_t Number(const char* text) {
    uint16_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = static_cast<uint16_t>(value * 10 + *text - '0');
    return value;
}

void SetVideoMode(uint8_t mode) {
    Registers regs{};
    // BIOS video function 0 takes the mode in AL; a one-byte mode leaves AH at 0.
    regs.ax = mode;
    CallVideo(regs);
}

// The video mode as the console leaves it at its start.
void ModeScenario() {
    StartConsole();
    Registers regs{};
    regs.ax = 0x0F00;
    CallVideo(regs);
    // Function 0Fh returns the mode in AL and the number of columns in AH. The mask drops AH and
    // also bit 7, which can be set along with a mode to keep the screen's contents.
    Line("mode", regs.ax & 0x7F);
}

// Word `index` (0 first) of the command tail.
const char* Word(uint8_t index) {
    // Two buffers, chosen by the lowest bit of the index, so that word 0 stays valid while word 1
    // is fetched. Word 2 would overwrite word 0.
    static char words[2][64];
    char* word = words[index & 1];
    uint16_t psp = ProgramSegment();
    // The program segment prefix holds the tail's length at 80h and its text from 81h on.
    uint8_t length = PeekByte(psp, 0x80);
    uint8_t at = 0;
    for (uint8_t w = 0;; ++w) {
        while (at < length && PeekByte(psp, static_cast<uint16_t>(0x81 + at)) == ' ') ++at;
        uint8_t n = 0;
        // At most 63 characters, leaving room for the closing zero; what is left of a longer word
        // is taken as the next one.
        for (; at < length && n < 63; ++at) {
            char c = static_cast<char>(PeekByte(psp, static_cast<uint16_t>(0x81 + at)));
            if (c == ' ' || c == '\r') break;
            word[n++] = c;
        }
        word[n] = '\0';
        // An earlier word is overwritten by the next: for "fail open-missing", Word(1) first holds
        // "fail". No characters means that the tail is used up, so a missing word comes back empty
        // and the loop ends.
        if (w == index || n == 0) return word;
    }
}

}  // namespace

extern "C" [[noreturn]] void StartDosProgram() {
    HookInterrupts();
    const char* scenario = Word(0);
    if (Same(scenario, "console")) {
        ConsoleScenario();
    } else if (Same(scenario, "keys")) {
        KeysScenario();
    } else if (Same(scenario, "files")) {
        FilesScenario();
    } else if (Same(scenario, "names")) {
        NamesScenario();
    } else if (Same(scenario, "critical-fail")) {
        CriticalScenario(0x38);
    } else if (Same(scenario, "critical-abort")) {
        CriticalScenario(0x30);
    } else if (Same(scenario, "setmode")) {
        SetVideoMode(static_cast<uint8_t>(Number(Word(1))));
    } else if (Same(scenario, "mode")) {
        ModeScenario();
    } else if (Same(scenario, "save")) {
        SaveScreen("SCREEN.BIN");
    } else if (Same(scenario, "fail")) {
        FailScenario(Word(1));
    } else {
        Print("unknown scenario\r\n");
        EndProgram(1);
    }
    EndProgram(0);
}
