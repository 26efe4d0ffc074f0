// Program launch: CreateProcessW on the installer's own console, never
// through a command interpreter, so that no character of a destination the
// user typed can change what runs. The child gets the standard handles as
// a DOS child does, and no other handle at all: not the layer's own (none
// of them is inheritable), nor any the installer was handed by whoever
// started it. The release's program is started from the very file the
// extraction wrote, held open until Windows has it.
#include "platform/files.h"
#include "platform/terminal/cp437.h"
#include "platform/windows/failure_words.h"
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

// The standard handles, each as an inheritable copy of the installer's,
// listed as the only handles the child inherits.
struct Passed {
    HANDLE standard[3];
    HANDLE list[3];
    size_t count;
};

alignas(8) uint8_t gAttributes[256];

void PassStandardHandles(Passed& passed) {
    const DWORD kinds[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    passed.count = 0;
    for (int k = 0; k < 3; ++k) {
        passed.standard[k] = nullptr;
        HANDLE own = GetStdHandle(kinds[k]);
        if (own == nullptr || own == INVALID_HANDLE_VALUE) continue;
        // Standard output and error are often one handle: listed once.
        for (int before = 0; before < k; ++before) {
            if (GetStdHandle(kinds[before]) == own) passed.standard[k] = passed.standard[before];
        }
        if (passed.standard[k] != nullptr) continue;
        HANDLE copy;
        if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                             DUPLICATE_SAME_ACCESS)) {
            continue;
        }
        passed.standard[k] = copy;
        passed.list[passed.count++] = copy;
    }
}

void ClosePassed(Passed& passed) {
    for (size_t k = 0; k < passed.count; ++k) CloseHandle(passed.list[k]);
    passed.count = 0;
}

// Starts `program` with the command line built and waits for it to end;
// `image`, the program's file held open, is closed once Windows has it.
bool StartAndWait(const wchar_t* program, const wchar_t* directory, HANDLE image) {
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    Passed passed;
    PassStandardHandles(passed);
    LPPROC_THREAD_ATTRIBUTE_LIST attributes =
        reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(gAttributes);
    SIZE_T size = sizeof gAttributes;
    bool listed = passed.count > 0 && InitializeProcThreadAttributeList(attributes, 1, 0, &size);
    if (listed &&
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, passed.list,
                                   passed.count * sizeof(HANDLE), nullptr, nullptr)) {
        DeleteProcThreadAttributeList(attributes);
        listed = false;
    }
    if (listed) {
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = passed.standard[0];
        startup.StartupInfo.hStdOutput = passed.standard[1];
        startup.StartupInfo.hStdError = passed.standard[2];
        startup.lpAttributeList = attributes;
    }
    PROCESS_INFORMATION process = {};
    LendConsole();
    // A Ctrl-C ignored by the installer's parent is not the child's: the
    // flag that says so is handed on to every child, and is cleared here.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(LetItPass, TRUE);
    // Without the list (nothing to pass, or a Windows that refuses it) the
    // child inherits nothing, and finds its console's own screen and keys.
    bool started = CreateProcessW(program, gCommandLine, nullptr, nullptr, listed ? TRUE : FALSE,
                                  listed ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, directory,
                                  &startup.StartupInfo, &process) != 0;
    if (!started && listed) {
        startup.StartupInfo.dwFlags = 0;
        started = CreateProcessW(program, gCommandLine, nullptr, nullptr, FALSE, 0, nullptr,
                                 directory, &startup.StartupInfo, &process) != 0;
    }
    if (image != INVALID_HANDLE_VALUE) CloseHandle(image);
    if (listed) DeleteProcThreadAttributeList(attributes);
    ClosePassed(passed);
    if (started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    SetConsoleCtrlHandler(LetItPass, FALSE);
    TakeBackConsole();
    return started;
}

// The command line of `program` and the tail, into gCommandLine; false when
// it does not fit.
bool BuildCommandLine(const wchar_t* program, const ShortString& commandTail) {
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
    return true;
}

// The plain form where there is one: the child sees its own name as a
// user would write it.
const wchar_t* ProgramName(const WidePath& wide) {
    const wchar_t* plain = PlainFormOf(wide);
    return plain != nullptr ? plain : wide.text;
}

}  // namespace

bool RunProgram(const ShortString& path, const ShortString& commandTail) {
    static WidePath wide;
    if (ResolvePath(path, wide) != 0 || !wide.named || !wide.exists ||
        (wide.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    const wchar_t* program = ProgramName(wide);
    if (!BuildCommandLine(program, commandTail)) return false;
    return StartAndWait(program, nullptr, INVALID_HANDLE_VALUE);
}

bool RunMadeProgram(const ShortString& path, const ShortString& commandTail, Place at) {
    if (!ProgramMarked()) return false;
    // Found from the held destination, made current, one name below it.
    EnterDestination(at);
    ShortString below;
    below.length = 0;
    for (uint8_t k = 0; k < path.length; ++k) {
        if (path.text[k] != '\\' || below.length > 0) AppendChar(below, path.text[k]);
    }
    static WidePath wide;
    // The name itself, not what a link there leads to, held without
    // sharing its writing, rename or removal until Windows has started it:
    // what is checked here is what runs.
    HANDLE image = INVALID_HANDLE_VALUE;
    if (ResolvePath(below, wide) == 0 && wide.named && wide.exists) {
        image = CreateFileW(wide.text, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    }
    if (image == INVALID_HANDLE_VALUE || !IsPlainFile(image, wide.attributes) ||
        !IsMarkedProgram(image)) {
        if (image != INVALID_HANDLE_VALUE) CloseHandle(image);
        NoteRefusal(Refusal::kFileChanged, wide.text);
        FailStop(kErrorAccessDenied, at);
    }
    const wchar_t* program = ProgramName(wide);
    if (!BuildCommandLine(program, commandTail)) {
        CloseHandle(image);
        return false;
    }
    return StartAndWait(program, HeldDestinationPlainPath(), image);
}
