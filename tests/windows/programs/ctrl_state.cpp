// Tells whether this program started ignoring Ctrl-C, which a parent's
// SetConsoleCtrlHandler(NULL, TRUE) hands on to its children: Windows keeps
// the flag in the process parameters' console flags, which winternl.h
// leaves unnamed.
#include <stdio.h>
#include <string.h>
#include <windows.h>
#include <winternl.h>

// The thread's own block is read at GS:30h, which the compiler takes for an
// access through a null pointer.
#pragma GCC diagnostic ignored "-Warray-bounds"

int main() {
    const PEB* peb = NtCurrentTeb()->ProcessEnvironmentBlock;
    const auto* parameters = reinterpret_cast<const unsigned char*>(peb->ProcessParameters);
    // MaximumLength, Length, Flags, DebugFlags, ConsoleHandle, then ConsoleFlags.
    ULONG consoleFlags;
    memcpy(&consoleFlags, parameters + 4 * sizeof(ULONG) + sizeof(HANDLE), sizeof consoleFlags);
    printf("ignores ctrl-c: %lu\n", consoleFlags & 1);
    return 0;
}
