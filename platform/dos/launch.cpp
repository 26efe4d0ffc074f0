// Program launch through DOS's EXEC. The installer's header asks DOS for no
// more memory than the image, its stack and its package block, and the
// block's is given back before the viewer starts, so the child gets all the
// rest.
#include "platform/dos/dos_call.h"
#include "platform/dos/dos_program.h"
#include "platform/files.h"

namespace {

// EXEC's parameter block: environment (0: a copy of ours), then far
// pointers to the command tail and the two file control blocks.
struct ExecBlock {
    uint16_t environment;
    uint16_t tailOffset, tailSegment;
    uint16_t fcb1Offset, fcb1Segment;
    uint16_t fcb2Offset, fcb2Segment;
};

// An unopened control block: no drive, a blank name.
const uint8_t kBlankFcb[16] = {0,   ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                               ' ', ' ', ' ', ' ', 0,   0,   0,   0};

char path[256];
uint8_t tail[128];  // length, at most 126 characters, carriage return
ExecBlock block;

}  // namespace

bool RunProgram(const ShortString& program, const ShortString& commandTail) {
    ToAsciiz(program, path);
    uint8_t length = commandTail.length < 126 ? commandTail.length : 126;
    tail[0] = length;
    for (uint8_t i = 0; i < length; ++i) tail[i + 1] = commandTail.text[i];
    tail[length + 1] = '\r';
    uint16_t segment = ProgramSegment();
    block =
        ExecBlock{0, Offset(tail), segment, Offset(kBlankFcb), segment, Offset(kBlankFcb), segment};
    // The child runs with DOS's own break and critical-error handling.
    UnhookInterrupts();
    Registers regs{};
    regs.ax = 0x4B00;
    regs.bx = Offset(&block);
    regs.dx = Offset(path);
    regs.es = segment;
    uint16_t error;
    bool started = TryDos(regs, error);
    HookInterrupts();
    return started;
}
