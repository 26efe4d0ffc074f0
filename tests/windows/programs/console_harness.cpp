// Runs a console program in a pseudo console of 80x25 and works it as a
// user at the console would, from a script on standard input, one command
// a line:
//
//   wait TEXT          until TEXT shows on the screen (ASCII), at most 20 s
//   gone TEXT          until TEXT no longer shows, at most 20 s
//   key VK SCAN CHAR [ENHANCED]
//                      a key pressed and released: virtual key, scan code and
//                      UTF-16 character in hex, as Windows puts them in a record
//   type TEXT          each character of TEXT as a key of its own
//   ctrlc | ctrlbreak  the console's control event
//   resize COLS ROWS   the pseudo console's size
//   settle             until the screen has stood still for 300 ms, at most 20 s
//   sleep MILLIS
//   screen             the screen as the console holds it, on standard output
//   hold               keeps the buffer active now open, and reads it from now
//                      on: a program that makes a buffer of its own gives it
//                      up at its end, and the buffer then lives on for
//                      `screen` to show what the program left on it
//   mark PATH          makes the file PATH (a Windows path), empty
//   await PATH         until the file PATH exists, at most 60 s: with mark,
//                      the harness's caller acts at a moment the script chose
//   end                waits for the program to end (at most 20 s)
//
// and reports on standard output:
//
//   screen COLS ROWS CURSORX CURSORY VISIBLE   (0-based cursor, the window's)
//   then 25 lines of 80 cells, each cell UUUUAA: UTF-16 unit, attribute
//   exit CODE                                  (after `end`, or at the script's end)
//   failed WHAT                                a wait that timed out, a call refused
//
// and, in lines of its own, whatever the program writes to its standard
// output and error, which are the harness's standard output.
//
// The command line after the harness's own name is the program's. The
// harness ends with 0 when the script ran through, 1 when something failed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

namespace {

constexpr SHORT kColumns = 80;
constexpr SHORT kRows = 25;
constexpr DWORD kWaitMillis = 20000;

HPCON gConsole = nullptr;
PROCESS_INFORMATION gChild = {};
HANDLE gOutputRead = nullptr;
bool gAttached = false;
HANDLE gHeld = INVALID_HANDLE_VALUE;

DWORD WINAPI Drain(LPVOID) {
    char bytes[4096];
    DWORD n = 0;
    while (ReadFile(gOutputRead, bytes, sizeof bytes, &n, nullptr) && n > 0) {
    }
    return 0;
}

void Failed(const char* what, const char* detail = "") {
    printf("failed %s %s (error %lu)\n", what, detail, GetLastError());
    fflush(stdout);
}

bool Start(wchar_t* commandLine) {
    HANDLE inputRead, inputWrite, outputWrite;
    if (!CreatePipe(&inputRead, &inputWrite, nullptr, 0) ||
        !CreatePipe(&gOutputRead, &outputWrite, nullptr, 0)) {
        Failed("pipes");
        return false;
    }
    if (FAILED(CreatePseudoConsole({kColumns, kRows}, inputRead, outputWrite, 0, &gConsole))) {
        Failed("CreatePseudoConsole");
        return false;
    }
    CloseHandle(inputRead);
    CloseHandle(outputWrite);
    CreateThread(nullptr, 0, Drain, nullptr, 0, nullptr);

    static char attributeBytes[256];
    SIZE_T size = sizeof attributeBytes;
    STARTUPINFOEXW start = {};
    start.StartupInfo.cb = sizeof start;
    start.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBytes);
    if (!InitializeProcThreadAttributeList(start.lpAttributeList, 1, 0, &size) ||
        !UpdateProcThreadAttribute(start.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE,
                                   gConsole, sizeof gConsole, nullptr, nullptr)) {
        Failed("attribute list");
        return false;
    }
    // The program's standard output and error are the harness's own, as a
    // shell's redirection would make them ("PROGRAM > FILE"): what it
    // writes there reaches the test in its own lines, apart from the
    // console. Standard input is none; keys come through the console.
    HANDLE output = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(),
                         &output, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        Failed("standard output");
        return false;
    }
    start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    start.StartupInfo.hStdInput = nullptr;
    start.StartupInfo.hStdOutput = output;
    start.StartupInfo.hStdError = output;
    fflush(stdout);
    if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                        nullptr, nullptr, &start.StartupInfo, &gChild)) {
        Failed("CreateProcess");
        return false;
    }
    return true;
}

// The child's console, once it has one: its input to type into, its
// active buffer to read.
bool Attach() {
    if (gAttached) return true;
    FreeConsole();
    for (int i = 0; i < 200; ++i) {
        if (AttachConsole(gChild.dwProcessId)) {
            gAttached = true;
            // The harness itself must live through the events it sends.
            SetConsoleCtrlHandler(nullptr, TRUE);
            return true;
        }
        Sleep(10);
    }
    Failed("AttachConsole");
    return false;
}

HANDLE Open(const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

struct Screen {
    CHAR_INFO cells[kRows * kColumns];
    CONSOLE_SCREEN_BUFFER_INFO info;
    CONSOLE_CURSOR_INFO cursor;
};

// The 80x25 at the window's top left of the active buffer (CONOUT$ is
// always the active one).
bool ReadScreen(Screen& screen) {
    if (!Attach()) return false;
    HANDLE out = gHeld;
    if (out == INVALID_HANDLE_VALUE) out = Open(L"CONOUT$");
    if (out == INVALID_HANDLE_VALUE) return false;
    bool read = GetConsoleScreenBufferInfo(out, &screen.info) != 0 &&
                GetConsoleCursorInfo(out, &screen.cursor) != 0;
    if (read) {
        for (CHAR_INFO& cell : screen.cells) {
            cell.Char.UnicodeChar = L' ';
            cell.Attributes = 0;
        }
        SMALL_RECT area = {screen.info.srWindow.Left, screen.info.srWindow.Top,
                           static_cast<SHORT>(screen.info.srWindow.Left + kColumns - 1),
                           static_cast<SHORT>(screen.info.srWindow.Top + kRows - 1)};
        read = ReadConsoleOutputW(out, screen.cells, {kColumns, kRows}, {0, 0}, &area) != 0;
    }
    if (out != gHeld) CloseHandle(out);
    return read;
}

bool Shows(const Screen& screen, const char* text) {
    size_t n = strlen(text);
    for (int row = 0; row < kRows; ++row) {
        const CHAR_INFO* line = screen.cells + row * kColumns;
        for (size_t col = 0; col + n <= static_cast<size_t>(kColumns); ++col) {
            size_t i = 0;
            while (i < n && line[col + i].Char.UnicodeChar == static_cast<unsigned char>(text[i]))
                ++i;
            if (i == n) return true;
        }
    }
    return false;
}

bool WaitForText(const char* text, bool present) {
    DWORD start = GetTickCount();
    static Screen screen;
    while (GetTickCount() - start < kWaitMillis) {
        if (ReadScreen(screen) && Shows(screen, text) == present) return true;
        if (WaitForSingleObject(gChild.hProcess, 0) == WAIT_OBJECT_0 && present) {
            // One more look: the last output may have come just before the end.
            return ReadScreen(screen) && Shows(screen, text);
        }
        Sleep(20);
    }
    return false;
}

bool SameScreen(const Screen& a, const Screen& b) {
    return memcmp(a.cells, b.cells, sizeof a.cells) == 0 &&
           a.info.dwCursorPosition.X == b.info.dwCursorPosition.X &&
           a.info.dwCursorPosition.Y == b.info.dwCursorPosition.Y &&
           a.cursor.bVisible == b.cursor.bVisible;
}

bool Settle() {
    static Screen last, now;
    DWORD start = GetTickCount();
    if (!ReadScreen(last)) return false;
    DWORD still = GetTickCount();
    while (GetTickCount() - start < kWaitMillis) {
        Sleep(50);
        if (!ReadScreen(now)) return false;
        if (!SameScreen(last, now)) {
            last = now;
            still = GetTickCount();
        } else if (GetTickCount() - still >= 300) {
            return true;
        }
    }
    return false;
}

void PrintScreen() {
    static Screen screen;
    if (!ReadScreen(screen)) {
        Failed("screen");
        return;
    }
    printf("screen %d %d %d %d %d\n", screen.info.dwSize.X, screen.info.dwSize.Y,
           screen.info.dwCursorPosition.X - screen.info.srWindow.Left,
           screen.info.dwCursorPosition.Y - screen.info.srWindow.Top,
           screen.cursor.bVisible ? 1 : 0);
    for (int row = 0; row < kRows; ++row) {
        for (int col = 0; col < kColumns; ++col) {
            const CHAR_INFO& cell = screen.cells[row * kColumns + col];
            printf("%04X%02X", static_cast<unsigned>(cell.Char.UnicodeChar),
                   static_cast<unsigned>(cell.Attributes & 0xFF));
        }
        printf("\n");
    }
    fflush(stdout);
}

bool Key(WORD vk, WORD scan, WCHAR c, DWORD controls) {
    if (!Attach()) return false;
    HANDLE in = Open(L"CONIN$");
    if (in == INVALID_HANDLE_VALUE) return false;
    INPUT_RECORD records[2] = {};
    for (int i = 0; i < 2; ++i) {
        records[i].EventType = KEY_EVENT;
        KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
        key.bKeyDown = i == 0;
        key.wRepeatCount = 1;
        key.wVirtualKeyCode = vk;
        key.wVirtualScanCode = scan;
        key.uChar.UnicodeChar = c;
        key.dwControlKeyState = controls;
    }
    DWORD written = 0;
    bool typed = WriteConsoleInputW(in, records, 2, &written) && written == 2;
    CloseHandle(in);
    return typed;
}

bool Type(const char* text) {
    for (; *text != '\0'; ++text) {
        WCHAR c = static_cast<unsigned char>(*text);
        SHORT scanned = VkKeyScanW(c);
        WORD vk = scanned == -1 ? 0 : static_cast<WORD>(scanned & 0xFF);
        WORD scan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
        DWORD controls = (scanned >> 8) & 1 ? SHIFT_PRESSED : 0;
        if (!Key(vk, scan, c, controls)) return false;
    }
    return true;
}

int End() {
    if (WaitForSingleObject(gChild.hProcess, kWaitMillis) != WAIT_OBJECT_0) {
        Failed("end", "the program did not end");
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(gChild.hProcess, &code);
    printf("exit %lu\n", code);
    fflush(stdout);
    return static_cast<int>(code);
}

// The program's command line: everything after the harness's own name.
wchar_t* ChildCommandLine() {
    wchar_t* line = GetCommandLineW();
    bool quoted = false;
    for (; *line != L'\0'; ++line) {
        if (*line == L'"') quoted = !quoted;
        if (!quoted && (*line == L' ' || *line == L'\t')) break;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

bool RunCommand(char* line) {
    char* rest = strchr(line, ' ');
    if (rest != nullptr) *rest++ = '\0';
    const char* argument = rest != nullptr ? rest : "";
    if (strcmp(line, "wait") == 0 || strcmp(line, "gone") == 0) {
        if (WaitForText(argument, line[0] == 'w')) return true;
        Failed(line, argument);
        PrintScreen();
        return false;
    }
    if (strcmp(line, "key") == 0) {
        unsigned vk = 0, scan = 0, c = 0;
        char enhanced[16] = "";
        if (sscanf(argument, "%x %x %x %15s", &vk, &scan, &c, enhanced) < 3) {
            Failed("key", argument);
            return false;
        }
        DWORD controls = strcmp(enhanced, "ENHANCED") == 0 ? ENHANCED_KEY : 0;
        if (Key(static_cast<WORD>(vk), static_cast<WORD>(scan), static_cast<WCHAR>(c), controls)) {
            return true;
        }
        Failed("key", argument);
        return false;
    }
    if (strcmp(line, "type") == 0) {
        if (Type(argument)) return true;
        Failed("type", argument);
        return false;
    }
    if (strcmp(line, "ctrlc") == 0 || strcmp(line, "ctrlbreak") == 0) {
        DWORD event = line[4] == 'c' ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
        if (Attach() && GenerateConsoleCtrlEvent(event, 0)) return true;
        Failed(line);
        return false;
    }
    if (strcmp(line, "resize") == 0) {
        int cols = 0, rows = 0;
        if (sscanf(argument, "%d %d", &cols, &rows) == 2 &&
            SUCCEEDED(ResizePseudoConsole(gConsole,
                                          {static_cast<SHORT>(cols), static_cast<SHORT>(rows)}))) {
            return true;
        }
        Failed("resize", argument);
        return false;
    }
    if (strcmp(line, "settle") == 0) {
        if (Settle()) return true;
        Failed("settle");
        return false;
    }
    if (strcmp(line, "sleep") == 0) {
        Sleep(static_cast<DWORD>(atoi(argument)));
        return true;
    }
    if (strcmp(line, "screen") == 0) {
        PrintScreen();
        return true;
    }
    if (strcmp(line, "hold") == 0) {
        if (Attach()) gHeld = Open(L"CONOUT$");
        if (gHeld != INVALID_HANDLE_VALUE) return true;
        Failed("hold");
        return false;
    }
    if (strcmp(line, "mark") == 0) {
        HANDLE file = CreateFileA(argument, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE && CloseHandle(file)) return true;
        Failed("mark", argument);
        return false;
    }
    if (strcmp(line, "await") == 0) {
        for (int tries = 0; tries < 6000; ++tries) {
            if (GetFileAttributesA(argument) != INVALID_FILE_ATTRIBUTES) return true;
            Sleep(10);
        }
        Failed("await", argument);
        return false;
    }
    if (strcmp(line, "end") == 0) return End() >= 0;
    if (line[0] == '\0' || line[0] == '#') return true;
    Failed("command", line);
    return false;
}

}  // namespace

int main() {
    if (!Start(ChildCommandLine())) return 1;
    static char line[1024];
    bool ok = true;
    bool ended = false;
    while (ok && fgets(line, sizeof line, stdin) != nullptr) {
        size_t n = strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        ended = strcmp(line, "end") == 0;
        ok = RunCommand(line);
    }
    if (ok && !ended) ok = End() >= 0;
    if (!ok) TerminateProcess(gChild.hProcess, 1);
    ClosePseudoConsole(gConsole);
    return ok ? 0 : 1;
}
