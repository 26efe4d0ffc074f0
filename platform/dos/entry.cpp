// Called by the start-up code of entry.S once the stack and BSS are ready.
#include "installer/main_sequence.h"
#include "platform/dos/dos_program.h"

extern "C" [[noreturn]] void StartDosProgram() {
    HookInterrupts();
    InstallerMain();
}
