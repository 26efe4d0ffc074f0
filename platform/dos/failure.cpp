#include "platform/failure.h"

#include "platform/dos/bios.h"
#include "platform/dos/dos_program.h"

namespace {

constexpr uint16_t kStandardOutput = 1;
// A program's own handles: the 20 of its PSP, behind the five it inherits.
constexpr uint16_t kFirstFileHandle = 5;
constexpr uint16_t kFileHandles = 20;

char HexDigit(uint32_t value) {
    uint8_t digit = static_cast<uint8_t>(value & 0x0F);
    return static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
}

}  // namespace

void FailStop(uint16_t number, Place at) {
    // "Runtime error NNN at SSSS:OOOO." and a line end.
    static const char kLead[] = "Runtime error ";
    char report[sizeof(kLead) - 1 + 3 + 4 + 9 + 3];
    uint16_t n = 0;
    for (const char* c = kLead; *c != '\0'; ++c) report[n++] = *c;
    uint16_t hundreds = static_cast<uint16_t>(number / 100);
    report[n++] = static_cast<char>('0' + hundreds % 10);
    report[n++] = static_cast<char>('0' + number / 10 % 10);
    report[n++] = static_cast<char>('0' + number % 10);
    report[n++] = ' ';
    report[n++] = 'a';
    report[n++] = 't';
    report[n++] = ' ';
    for (int shift = 28; shift >= 0; shift -= 4) {
        report[n++] = HexDigit(at >> shift);
        if (shift == 16) report[n++] = ':';
    }
    report[n++] = '.';
    report[n++] = '\r';
    report[n++] = '\n';
    Registers regs{};
    if (qem_own_name[0] != '\0') {
        // Every file the program holds is closed first, as its end would
        // close them: DOS writes a file's directory entry at its close,
        // which would bring back the entry of a file erased while open.
        for (uint16_t handle = kFirstFileHandle; handle < kFileHandles; ++handle) {
            regs.ax = 0x3E00;
            regs.bx = handle;
            CallDos(regs);
        }
        regs.ax = 0x4100;
        regs.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(qem_own_name));
        CallDos(regs);
    }
    regs.ax = 0x4000;  // write to a handle
    regs.bx = kStandardOutput;
    regs.cx = n;
    regs.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(report));
    CallDos(regs);
    EndProgram(static_cast<uint8_t>(number));
}

void EndProgram(uint8_t code) {
    UnhookInterrupts();
    Registers regs{};
    regs.ax = static_cast<uint16_t>(0x4C00 | code);
    CallDos(regs);
    for (;;) {
    }
}
