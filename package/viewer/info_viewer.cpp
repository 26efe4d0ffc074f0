// QEM-INFO.EXE for the host: shows the release's FILE_ID.ANS in colour, then
// the release details, and ends on a key. The installer starts it with an
// empty command line, so it finds the release beside its own executable.
//
// It ships inside the release, so it stays small: the C library only, fixed
// buffers, no heap, no C++ runtime.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "tools/splash/ansi_art.h"
#include "tools/splash/cp437.h"

namespace {

constexpr size_t kPathBytes = 4096;
constexpr size_t kArtBytes = 32768;
constexpr uint16_t kArtRows = 100;
constexpr size_t kOutBytes = 4096;

const char* const kReleaseFiles[] = {"QEM-XM01.XM", "QEM-INFO.EXE", "FILE_ID.ANS", "FILE_ID.DIZ",
                                     "FILE_ID.PCB"};

char outBuffer[kOutBytes];
size_t outUsed = 0;

void Flush() {
    size_t done = 0;
    while (done < outUsed) {
        ssize_t wrote = write(STDOUT_FILENO, outBuffer + done, outUsed - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;  // nowhere to show it; nothing else to do
        done += static_cast<size_t>(wrote);
    }
    outUsed = 0;
}

void Put(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (outUsed == kOutBytes) Flush();
        outBuffer[outUsed++] = text[i];
    }
}

void Put(const char* text) {
    Put(text, strlen(text));
}

void PutUtf8(uint16_t code) {
    char bytes[3];
    if (code < 0x80) {
        bytes[0] = static_cast<char>(code);
        Put(bytes, 1);
    } else if (code < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | code >> 6);
        bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
        Put(bytes, 2);
    } else {
        bytes[0] = static_cast<char>(0xE0 | code >> 12);
        bytes[1] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
        Put(bytes, 3);
    }
}

// The PC attribute as terminal colours: the bright foregrounds as 90-97, so
// they show bright whatever the terminal makes of bold.
void PutAttribute(uint8_t attribute) {
    static const char kAnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
    char sequence[16] = "\x1b[0;";
    size_t n = 4;
    if (attribute & 0x80) {
        sequence[n++] = '5';
        sequence[n++] = ';';
    }
    sequence[n++] = (attribute & 0x08) ? '9' : '3';
    sequence[n++] = kAnsiDigit[attribute & 7];
    sequence[n++] = ';';
    sequence[n++] = '4';
    sequence[n++] = kAnsiDigit[attribute >> 4 & 7];
    sequence[n++] = 'm';
    Put(sequence, n);
}

// The directory of this program, with a trailing slash; empty if unknown.
// The kernel's link names the file, unless the program runs from an
// in-memory copy (as the installer starts a file that lacks an execute bit);
// then the path it was started by has to do.
size_t OwnDirectory(char* path, const char* startedAs) {
    ssize_t length = readlink("/proc/self/exe", path, kPathBytes - 1);
    if (length <= 0 || path[0] != '/' || strncmp(path, "/memfd:", 7) == 0) {
        length = 0;
        if (startedAs && strchr(startedAs, '/')) {
            size_t given = strlen(startedAs);
            if (given < kPathBytes) {
                memcpy(path, startedAs, given);
                length = static_cast<ssize_t>(given);
            }
        }
    }
    while (length > 0 && path[length - 1] != '/') --length;
    path[length] = 0;
    return static_cast<size_t>(length);
}

bool PathBeside(char* path, size_t directoryLength, const char* name) {
    size_t nameLength = strlen(name);
    if (directoryLength + nameLength >= kPathBytes) return false;
    memcpy(path + directoryLength, name, nameLength + 1);
    return true;
}

uint8_t artBytes[kArtBytes];
uint8_t artCells[ansi_art::kMaxColumns * kArtRows * 2];

void ShowArt(const char* path) {
    int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        Put("FILE_ID.ANS cannot be read: ");
        Put(strerror(errno));
        Put("\n");
        return;
    }
    size_t size = 0;
    while (size < kArtBytes) {
        ssize_t got = read(file, artBytes + size, kArtBytes - size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        size += static_cast<size_t>(got);
    }
    close(file);
    ansi_art::Sauce sauce = ansi_art::ReadSauce(artBytes, size);
    ansi_art::Canvas canvas{artCells, ansi_art::kMaxColumns, kArtRows};
    ansi_art::Result result = ansi_art::Decode(artBytes, sauce.artBytes, canvas);
    for (uint16_t row = 0; row < result.rowsUsed; ++row) {
        const uint8_t* cells = artCells + row * ansi_art::kMaxColumns * 2;
        // Trailing blanks on black are left out, so a narrow terminal does
        // not wrap them onto the next line.
        int end = ansi_art::kMaxColumns;
        while (end > 0 && cells[(end - 1) * 2] == ' ' && (cells[(end - 1) * 2 + 1] & 0x70) == 0)
            --end;
        int current = -1;
        for (int column = 0; column < end; ++column) {
            uint8_t attribute = cells[column * 2 + 1];
            if (attribute != current) {
                PutAttribute(attribute);
                current = attribute;
            }
            PutUtf8(cp437::kUnicode[cells[column * 2]]);
        }
        Put("\x1b[0m\n");
    }
}

// Two files to a line, so that the art and the details fit one 25-row screen.
void ShowDetails(char* path, size_t directoryLength) {
    Put("\n\x1b[0;37m released by \x1b[0;97m" QEM_RELEASER "\x1b[0;37m on " QEM_RELEASE_DATE
        " at " QEM_RELEASE_TIME ", in five files:\x1b[0m\n");
    size_t shown = 0;
    for (const char* name : kReleaseFiles) {
        Put("   \x1b[0;91m");
        Put(name);
        for (size_t pad = strlen(name); pad < 14; ++pad) Put(" ");
        Put("\x1b[0;37m");
        struct stat info;
        char size[16];
        size_t length = 0;
        if (directoryLength && PathBeside(path, directoryLength, name) && stat(path, &info) == 0) {
            unsigned long value = static_cast<unsigned long>(info.st_size);
            char digits[16];
            size_t n = 0;
            do {
                digits[n++] = static_cast<char>('0' + value % 10);
                value /= 10;
            } while (value && n < sizeof digits);
            while (n) size[length++] = digits[--n];
            memcpy(size + length, " bytes", 6);
            length += 6;
        } else {
            memcpy(size, "not here", 8);
            length = 8;
        }
        for (size_t pad = length; pad < 16; ++pad) Put(" ");
        Put(size, length);
        Put(++shown % 2 ? "\x1b[0m" : "\x1b[0m\n");
    }
    if (shown % 2) Put("\n");
}

struct termios savedTerminal;
int terminal = -1;

void RestoreTerminal() {
    if (terminal >= 0) tcsetattr(terminal, TCSAFLUSH, &savedTerminal);
}

void EndOnSignal(int signal) {
    RestoreTerminal();
    const char reset[] = "\x1b[0m\n";
    ssize_t ignored = write(STDOUT_FILENO, reset, sizeof reset - 1);
    (void)ignored;
    _exit(128 + signal);
}

// Takes the terminal into raw mode, so that any key will do, before anything
// is drawn: keys typed ahead of the text are dropped, and a key pressed once
// "press any key" is on screen always counts, however slowly the text came
// out. Without a terminal there is nobody to wait for.
void TakeKeyboard() {
    terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) return;
    if (tcgetattr(terminal, &savedTerminal) != 0) {
        close(terminal);
        terminal = -1;
        return;
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = EndOnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    struct termios raw = savedTerminal;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(terminal, TCSAFLUSH, &raw) != 0) {
        close(terminal);
        terminal = -1;
    }
}

void WaitForKey() {
    if (terminal < 0) return;
    char key[16];
    ssize_t got;
    do {
        got = read(terminal, key, sizeof key);
    } while (got < 0 && errno == EINTR);
    RestoreTerminal();
    close(terminal);
    terminal = -1;
}

}  // namespace

int main(int, char** argv) {
    static char path[kPathBytes];
    size_t directoryLength = OwnDirectory(path, argv[0]);
    TakeKeyboard();
    Put("\x1b[0m\x1b[2J\x1b[H");
    if (directoryLength && PathBeside(path, directoryLength, "FILE_ID.ANS")) {
        ShowArt(path);
    } else {
        Put("FILE_ID.ANS cannot be found: this program does not know its own directory\n");
    }
    ShowDetails(path, directoryLength);
    Put("\n\x1b[0;90m press any key\x1b[0m");
    Flush();
    WaitForKey();
    Put("\n");
    Flush();
    return 0;
}
