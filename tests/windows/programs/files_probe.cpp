// The windows platform's file services on their own, run under Wine by the
// files tests. Standard input holds one command a line, its fields
// separated by "|" (names are CP437 bytes as the installer passes them);
// results go to standard output as "name: value" lines. A command that
// fails stops the program with the failure report at place 0099:LLLL, LLLL
// the command's line number.
#include <windows.h>

#include "platform/failure.h"
#include "platform/files.h"

namespace {

// Reads all of standard input into one buffer, cuts it up in place into lines and fields, and
// hands each line that is not blank to Run, which picks the file service to call. The line's
// number travels along as the Place a failure is reported at. Commands run in order in one
// process, so a changed directory or an ignored Ctrl-C holds for the lines after it. Results go
// straight to the output handle, and nothing waits in a buffer when a service ends the process.
constexpr uint16_t kProbeModule = 0x0099;
// The longest command, stamp, uses all six: its own name, NAME, TEXT, FORM, LOW and HIGH.
constexpr int kMaxFields = 6;

char gInput[1 << 16];
// Both the source of fill and the target of the reads. It starts as a repeating alphabet, but a
// read overwrites its beginning, and a later fill writes what was read.
uint8_t gData[1 << 16];

void Print(const void* bytes, size_t n) {
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, static_cast<DWORD>(n), &written, nullptr);
}

void Print(const char* text) {
    Print(text, lstrlenA(text));
}

// The value is narrowed to a long, which has 32 bits on Windows, so it must fit in that range.
void PrintNumber(long long value) {
    char digits[24];
    wsprintfA(digits, "%ld", static_cast<long>(value));
    Print(digits);
}

void Line(const char* name, long long value) {
    Print(name);
    Print(": ");
    PrintNumber(value);
    Print("\n");
}

// Goes by the stored length and does not look for a terminator.
void Line(const char* name, const ShortString& value) {
    Print(name);
    Print(": ");
    Print(value.text, value.length);
    Print("\n");
}

ShortString Text(const char* text) {
    ShortString s;
    AssignText(s, text);
    return s;
}

// Stops at the first character that is not a digit: "-12x" gives -12, and an empty field gives 0.
long Number(const char* text) {
    long value = 0;
    bool negative = *text == '-';
    if (negative) ++text;
    while (*text >= '0' && *text <= '9') value = value * 10 + (*text++ - '0');
    return negative ? -value : value;
}

bool Is(const char* a, const char* b) {
    return lstrcmpA(a, b) == 0;
}

// Waits until the host side has made `name` (it does its part meanwhile).
void WaitFor(const char* name) {
    // 6000 tries of 10 ms make about a minute. After that it returns as if the file had come, so
    // the commands that follow have to show the difference.
    for (int tries = 0; tries < 6000; ++tries) {
        if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) return;
        Sleep(10);
    }
}

// The file stays empty, as its existence alone is the signal.
void Mark(const char* name) {
    HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(h);
}

void Write(const char* name, const char* text, Place at, bool own) {
    FileHandle file;
    BindFile(file, name);
    if (own) {
        CreateOwn(file, 1, at);
    } else {
        CreateEmpty(file, 1, at);
    }
    WriteBlock(file, text, static_cast<uint16_t>(lstrlenA(text)), at);
    CloseFile(file, at);
}

void Read(FileHandle& file, const char* label, Place at) {
    // Asks for as many whole records as fit in 30000 bytes, well inside gData: a record size of
    // 128 gives 234 records, or 29952 bytes. The record size must not be 0. The count that comes
    // back is in records, so it is multiplied again for printing.
    uint16_t got =
        ReadBlockCounted(file, gData, static_cast<uint16_t>(30000 / file.recordSize), at);
    Print(label);
    Print(": ");
    Print(gData, static_cast<size_t>(got) * file.recordSize);
    Print("\n");
}

// Makes NAME a copy of the host file SOURCE, marked as the release's
// program, as the extraction makes the viewer.
void MakeProgram(const char* name, const char* source, Place at) {
    FileHandle from;
    FileHandle to;
    BindFile(from, source);
    BindFile(to, name);
    OpenExisting(from, 1, at);
    CreateEmpty(to, 1, at);
    for (;;) {
        uint16_t got = ReadBlockCounted(from, gData, 30000, at);
        if (got == 0) break;
        WriteBlock(to, gData, got, at);
    }
    CloseFile(from, at);
    MarkProgram(to);
    CloseFile(to, at);
}

// A handle the probe's children could inherit, if they were given its
// handles: the value, for a child to look for.
HANDLE gInheritable;

void Run(char** field, int count, Place at) {
    const char* op = field[0];
    const char* a = count > 1 ? field[1] : "";
    const char* b = count > 2 ? field[2] : "";
    if (Is(op, "write")) {  // write|NAME|TEXT
        Write(a, b, at, false);
    } else if (Is(op, "own")) {  // own|NAME|TEXT: the archive copy, kept as made
        Write(a, b, at, true);
    } else if (Is(op, "ownread")) {  // ownread|NAME
        FileHandle file;
        BindFile(file, a);
        OpenOwn(file, 1, at);
        Read(file, "own", at);
        CloseFile(file, at);
    } else if (Is(op, "ownerase")) {
        FileHandle file;
        BindFile(file, a);
        EraseOwn(file, at);
    } else if (Is(op, "fail")) {  // fail|NAME|TEXT|NUMBER: dies while making NAME
        FileHandle file;
        BindFile(file, a);
        CreateEmpty(file, 1, at);
        WriteBlock(file, b, static_cast<uint16_t>(lstrlenA(b)), at);
        FailStop(static_cast<uint16_t>(Number(field[3])), at);
    } else if (Is(op, "fill")) {  // fill|NAME|KIB: writes until done or the disk is full
        FileHandle file;
        BindFile(file, a);
        CreateEmpty(file, 1, at);
        for (long k = 0; k < Number(b); ++k) WriteBlock(file, gData, 1024, at);
        CloseFile(file, at);
    } else if (Is(op, "read")) {  // read|NAME|RECORDSIZE|SEEK
        FileHandle file;
        BindFile(file, a);
        OpenExisting(file, count > 2 ? static_cast<uint8_t>(Number(b)) : 1, at);
        Line("length", FileLength(file, at));
        if (count > 3) SeekRecord(file, Number(field[3]), at);
        Line("end", AtEnd(file, at));
        Read(file, "read", at);
        Line("end", AtEnd(file, at));
        CloseFile(file, at);
    } else if (Is(op, "readpast")) {  // readpast|NAME|COUNT
        FileHandle file;
        BindFile(file, a);
        OpenExisting(file, 1, at);
        ReadBlock(file, gData, static_cast<uint16_t>(Number(b)), at);
        Line("readpast", 0);
    } else if (Is(op, "wrongway")) {  // wrongway|NAME: a write to a file open for reading
        FileHandle file;
        BindFile(file, a);
        OpenExisting(file, 1, at);
        WriteBlock(file, "x", 1, at);
    } else if (Is(op, "stamp")) {  // stamp|NAME|TEXT|FORM|LOW|HIGH
        FileHandle file;
        BindFile(file, a);
        CreateEmpty(file, 1, at);
        FileStamp stamp = {static_cast<uint8_t>(Number(field[3])), true,
                           static_cast<uint32_t>(Number(field[4])),
                           static_cast<uint32_t>(Number(field[5])), 0};
        WriteBlock(file, b, static_cast<uint16_t>(lstrlenA(b)), at);
        StampFile(file, stamp, at);
        CloseFile(file, at);
    } else if (Is(op, "erase")) {
        FileHandle file;
        BindFile(file, a);
        EraseFile(file, at);
    } else if (Is(op, "rename")) {  // rename|FROM|TO
        FileHandle file;
        BindFile(file, a);
        RenameFile(file, Text(b), at);
        Line("renamed", file.name);
    } else if (Is(op, "mkdir")) {
        MakeDir(Text(a), at);
    } else if (Is(op, "mkdiru")) {
        MakeDirUnchecked(Text(a));
        Line("mkdir", TakeIoResult());
    } else if (Is(op, "cd")) {
        ChangeDir(Text(a), at);
    } else if (Is(op, "enter")) {
        EnterSubdirectory(Text(a), at);
    } else if (Is(op, "pwd")) {
        ShortString current;
        CurrentDir(current, at);
        Line("pwd", current);
    } else if (Is(op, "expand")) {
        ShortString expanded;
        ExpandPath(Text(a), expanded);
        Line("expand", expanded);
    } else if (Is(op, "find")) {  // find|PATH|MASK
        FindEntry(Text(a), static_cast<uint8_t>(Number(b)));
        Line("find", SearchResult());
    } else if (Is(op, "self")) {
        ShortString self;
        OwnProgramPath(self);
        Line("self", self);
    } else if (Is(op, "link")) {
        MakeLink(Text(a), Text(b), at);
    } else if (Is(op, "hold")) {  // hold|PATH: the destination
        HoldDestination(Text(a));
    } else if (Is(op, "enterdest")) {
        EnterDestination(at);
    } else if (Is(op, "made")) {  // made|NAME: read back as the file made last
        FileHandle file;
        BindFile(file, a);
        OpenMade(file, 1, at);
        Read(file, "made", at);
        CloseFile(file, at);
    } else if (Is(op, "program")) {  // program|NAME|SOURCE
        MakeProgram(a, b, at);
    } else if (Is(op, "inheritable")) {  // inheritable|NAME: an inheritable handle of NAME
        SECURITY_ATTRIBUTES security = {sizeof security, nullptr, TRUE};
        gInheritable = CreateFileA(a, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &security,
                                   CREATE_ALWAYS, 0, nullptr);
        if (gInheritable == INVALID_HANDLE_VALUE) FailStop(kErrorAccessDenied, at);
    } else if (Is(op, "runmade")) {  // runmade|\DIR\NAME: given the inheritable handle's value
        char value[24];
        wsprintfA(value, "%lu",
                  static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(gInheritable)));
        Line("started", RunMadeProgram(Text(a), Text(value), at));
    } else if (Is(op, "movedir")) {  // movedir|FROM|TO: by Windows itself, not the layer
        Line("moved", MoveFileA(a, b) != 0);
    } else if (Is(op, "run")) {  // run|PROGRAM|TAIL
        Line("started", RunProgram(Text(a), Text(b)));
    } else if (Is(op, "ignorectrlc")) {  // as a parent that ignores Ctrl-C hands it on
        SetConsoleCtrlHandler(nullptr, TRUE);
    } else if (Is(op, "rawrun")) {  // rawrun|PROGRAM: started directly, for comparison
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process;
        // Given the inheritable handle's value, where there is one.
        char line[1024];
        wsprintfA(line, "\"%s\" %lu", a,
                  static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(gInheritable)));
        if (CreateProcessA(a, gInheritable != nullptr ? line : nullptr, nullptr, nullptr, TRUE, 0,
                           nullptr, nullptr, &startup, &process)) {
            WaitForSingleObject(process.hProcess, INFINITE);
        }
    } else if (Is(op, "mark")) {  // mark|NAME: tells the host side it may act
        Mark(a);
    } else if (Is(op, "wait")) {  // wait|NAME: until the host side has acted
        WaitFor(a);
    } else if (Is(op, "stop")) {
        FailStop(static_cast<uint16_t>(Number(a)), at);
    } else if (Is(op, "end")) {
        EndProgram(static_cast<uint8_t>(Number(a)));
    } else {
        Print("unknown command\n");
        ExitProcess(200);
    }
}

}  // namespace

int main() {
    // Byte 0 is 'a', byte 26 is 'a' again, and byte 1023, the last of a block that fill writes, is
    // 'j'.
    for (size_t i = 0; i < sizeof gData; ++i) gData[i] = static_cast<uint8_t>('a' + i % 26);
    DWORD got = 0;
    DWORD n;
    // A pipe may hand over less than was asked for, so reading goes on until nothing more comes.
    // One byte is kept back for the terminator.
    while (got < sizeof gInput - 1 &&
           ReadFile(GetStdHandle(STD_INPUT_HANDLE), gInput + got, sizeof gInput - 1 - got, &n,
                    nullptr) &&
           n > 0) {
        got += n;
    }
    gInput[got] = '\0';
    uint16_t line = 0;
    for (char* at = gInput; *at != '\0';) {
        char* end = at;
        while (*end != '\0' && *end != '\n') ++end;
        // Noted before the line end is overwritten, since afterwards both cases look the same.
        bool last = *end == '\0';
        *end = '\0';
        if (end > at && end[-1] == '\r') end[-1] = '\0';
        // Blank lines count too, so that the place in a report matches the line of the input.
        ++line;
        char* field[kMaxFields] = {};
        int count = 0;
        // Two bars in a row give an empty field, not a missing one. Whatever follows a sixth
        // field's closing bar is dropped.
        for (char* f = at; count < kMaxFields;) {
            field[count++] = f;
            while (*f != '\0' && *f != '|') ++f;
            if (*f == '\0') break;
            *f++ = '\0';
        }
        if (*at != '\0') Run(field, count, MakePlace(kProbeModule, line));
        // Without this the next step would move past the terminator of the whole input.
        if (last) break;
        at = end + 1;
    }
    EndProgram(0);
}
