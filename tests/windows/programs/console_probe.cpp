// The windows console on its own, run in the console harness by the
// console tests. The first argument picks a scenario; each one ends on a
// key, so that the harness can read the screen it leaves.
//
//   across, clear   the shared console scripts, then a key ends it
//   keys            echoes each key as hex ("0D 00 4B ..."), until q
//   break           waits for keys for ever: Ctrl-C is the only way out
//   inline          a start-up line in line with the shell, then a screen
//                   of its own; a key ends it
//   fade            text in colours, a key, the DAC dimmed to a quarter, a
//                   key, the DAC back, a key
//   output          which way the console is drawn on, then a key
//   lend            a screen of its own, the console lent to a stand-in for
//                   a child that writes on it until a key, then taken back
//   retrace         the milliseconds 70 frames of retrace edges took, and
//                   the processor time the program has used
#include <string.h>
#include <windows.h>

#include "platform/console.h"
#include "platform/failure.h"
#include "platform/ports.h"
#include "platform/windows/console_device.h"
#include "platform/windows/windows_console.h"
#include "tests/dos/console_script.h"

namespace {

void WriteHex(uint8_t value) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    WriteChar(static_cast<uint8_t>(kDigits[value >> 4]));
    WriteChar(static_cast<uint8_t>(kDigits[value & 15]));
}

void EchoKeys() {
    ClearScreen();
    WriteText("keys:");
    WriteLineEnd();
    for (;;) {
        uint8_t key = GetKey();
        if (key == 'q') return;
        WriteHex(key);
        WriteChar(' ');
    }
}

// Every DAC entry of the 16 colours scaled to `quarters` of mode 3's.
void SetDacTo(int quarters) {
    static const uint8_t kEntries[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
    static uint8_t mode3[16][3];
    static bool saved = false;
    if (!saved) {
        for (int i = 0; i < 16; ++i) {
            PortOut(kDacReadIndexPort, kEntries[i]);
            for (int c = 0; c < 3; ++c) mode3[i][c] = PortIn(kDacDataPort);
        }
        saved = true;
    }
    // A write waits for the retrace, as the installer's fades do.
    while ((PortIn(kInputStatusPort) & kRetraceBit) == 0) {
    }
    for (int i = 0; i < 16; ++i) {
        PortOut(kDacWriteIndexPort, kEntries[i]);
        for (int c = 0; c < 3; ++c) {
            PortOut(kDacDataPort, static_cast<uint8_t>(mode3[i][c] * quarters / 4));
        }
    }
}

void Fade() {
    SetBackground(1);
    SetForeground(14);
    ClearScreen();
    WriteText("yellow on blue");
    SetForeground(4);
    SetBackground(7);
    MoveCursor(1, 2);
    WriteText("red on grey");
    GetKey();
    SetDacTo(1);
    GetKey();
    SetDacTo(4);
}

// What a child program on the lent console would do: write at the cursor
// of the console's active buffer, and wait for a key of its own.
void StandInChild() {
    HANDLE out =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD done = 0;
    WriteConsoleW(out, L"child text", 10, &done, nullptr);
    INPUT_RECORD record;
    do {
        ReadConsoleInputW(in, &record, 1, &done);
    } while (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown);
    CloseHandle(out);
    CloseHandle(in);
}

void Lend() {
    SetBackground(2);
    ClearScreen();
    WriteText("before the child");
    LendConsole();
    StandInChild();
    TakeBackConsole();
}

void TimeRetrace() {
    ClearScreen();
    DWORD start = GetTickCount();
    uint8_t last = PortIn(kInputStatusPort) & kRetraceBit;
    for (int edges = 0; edges < 140;) {
        uint8_t now = PortIn(kInputStatusPort) & kRetraceBit;
        if (now != last) ++edges;
        last = now;
    }
    DWORD millis = GetTickCount() - start;
    WriteText("70 frames took ");
    for (DWORD unit = 10000; unit > 0; unit /= 10)
        WriteChar(static_cast<uint8_t>('0' + millis / unit % 10));
    WriteText(" ms, ");
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    DWORD busy = static_cast<DWORD>((kernel.dwLowDateTime + user.dwLowDateTime) / 10000);
    for (DWORD unit = 10000; unit > 0; unit /= 10)
        WriteChar(static_cast<uint8_t>('0' + busy / unit % 10));
    WriteText(" ms busy");
}

}  // namespace

int main(int argc, char** argv) {
    const char* scenario = argc > 1 ? argv[1] : "";
    StartConsole();
    if (strcmp(scenario, "across") == 0) {
        WriteAcrossScreen();
    } else if (strcmp(scenario, "clear") == 0) {
        ClearAndWrite();
    } else if (strcmp(scenario, "keys") == 0) {
        EchoKeys();
        ReleaseConsole();
        EndProgram(0);
    } else if (strcmp(scenario, "break") == 0) {
        WriteText("waiting");
        for (;;) GetKey();
    } else if (strcmp(scenario, "inline") == 0) {
        SetForeground(10);
        WriteText("start-up line");
        WriteLineEnd();
        SetForeground(7);
        WriteText("open");
        GetKey();
        SetBackground(1);
        ClearScreen();
        WriteText("a screen of its own");
    } else if (strcmp(scenario, "fade") == 0) {
        Fade();
    } else if (strcmp(scenario, "output") == 0) {
        ClearScreen();
        WriteText(ConsoleDeviceOutput() == ConsoleOutput::kVirtualTerminal ? "output: vt"
                                                                           : "output: cells");
    } else if (strcmp(scenario, "lend") == 0) {
        Lend();
    } else if (strcmp(scenario, "retrace") == 0) {
        TimeRetrace();
    } else {
        WriteText("unknown scenario");
        EndProgram(2);
    }
    GetKey();
    // The failure services give the console back on their own; the probe
    // does not lean on them.
    ReleaseConsole();
    EndProgram(0);
}
