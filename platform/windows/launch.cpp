// Program launch: CreateProcessW on the installer's own console, never
// through a command interpreter, so that no character of a destination the
// user typed can change what runs. The child inherits the standard handles
// as a DOS child does; the layer's own file handles are made uninheritable,
// so none of them passes.
#include "platform/files.h"
#include "platform/terminal/cp437.h"
#include "platform/windows/windows_console.h"
#include "platform/windows/windows_files.h"

namespace {

// The program's name and the command tail, each as one argument the way
// the C runtime splits a command line: in quotes, a quote behind a
// backslash, and the backslashes before a quote doubled.
wchar_t gCommandLine[kWidePathCapacity + 2048];

bool Put(size_t& used, wchar_t c) {
    if (used + 1 >= sizeof gCommandLine / sizeof gCommandLine[0]) return false;
    gCommandLine[used++] = c;
    return true;
}

bool AppendQuoted(size_t& used, const wchar_t* text, size_t n) {
    if (!Put(used, L'"')) return false;
    size_t backslashes = 0;
    for (size_t k = 0; k < n; ++k) {
        if (text[k] == L'\\') {
            ++backslashes;
            continue;
        }
        size_t repeat = text[k] == L'"' ? backslashes * 2 + 1 : backslashes;
        for (size_t b = 0; b < repeat; ++b) {
            if (!Put(used, L'\\')) return false;
        }
        backslashes = 0;
        if (!Put(used, text[k])) return false;
    }
    for (size_t b = 0; b < backslashes * 2; ++b) {
        if (!Put(used, L'\\')) return false;
    }
    if (!Put(used, L'"')) return false;
    gCommandLine[used] = L'\0';
    return true;
}

// While the child runs, a Ctrl-C on the shared console is the child's to
// act on; the installer lets it pass.
BOOL WINAPI LetItPass(DWORD) {
    return TRUE;
}

}  // namespace

bool RunProgram(const ShortString& path, const ShortString& commandTail) {
    static WidePath wide;
    if (ResolvePath(path, wide) != 0 || !wide.named || !wide.exists ||
        (wide.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    // The plain form where there is one: the child sees its own name as
    // a user would write it.
    const wchar_t* program = PlainFormOf(wide);
    if (program == nullptr) program = wide.text;
    size_t used = 0;
    if (!AppendQuoted(used, program, wcslen(program))) return false;
    // The command tail, when there is one, is the program's one argument,
    // unsplit, as a DOS program receives it in one piece.
    if (commandTail.length > 0) {
        wchar_t tail[255];
        for (uint8_t k = 0; k < commandTail.length; ++k) {
            tail[k] = static_cast<wchar_t>(Cp437Char(commandTail.text[k]));
        }
        gCommandLine[used++] = L' ';
        if (!AppendQuoted(used, tail, commandTail.length)) return false;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    LendConsole();
    // A Ctrl-C ignored by the installer's parent is not the child's: the
    // flag that says so is handed on to every child, and is cleared here.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(LetItPass, TRUE);
    bool started = CreateProcessW(program, gCommandLine, nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &process) != 0;
    if (started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    SetConsoleCtrlHandler(LetItPass, FALSE);
    TakeBackConsole();
    return started;
}
