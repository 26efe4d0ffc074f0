// The installer's own code, run in this process on a release's package
// block, with every frame it sends to the terminal weighed: its bytes, and
// what a plain full redraw of the same screen would have taken (every one
// of the 2000 cells with its two 24-bit SGR colours, its blink and its
// glyph, after a cursor home). The fades are told apart by wrapping FadeOut
// and FadeIn at link time.
//
// Run it as an installer: the bench copies this program, appends the
// release's payload, and names the package block in $QEM_BENCH_BLOCK (its
// payload offset already set to this program's length). The figures are
// written as JSON to $QEM_BENCH_OUT as the program ends.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "installer/main_sequence.h"
#include "installer/package_format.h"
#include "platform/host/console_screen.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/vga_model.h"

namespace pf = package_format;

constexpr uint32_t kMaxEntries = 1024;
// Behind the table: room for the records' end.
extern "C" uint8_t qem_package_data[pf::BlockBytes(kMaxEntries) + pf::kRecordHeaderBytes];
uint8_t qem_package_data[pf::BlockBytes(kMaxEntries) + pf::kRecordHeaderBytes];
// Its end, as a release's link sets it: the whole array is the block.
static_assert(sizeof qem_package_data == 99378);
asm(".globl qem_package_end\n.set qem_package_end, qem_package_data + 99378\n");

namespace {

struct Tally {
    uint64_t frames;
    uint64_t bytes;
    uint64_t naiveBytes;
    uint64_t largestFrame;
};

constexpr int kMaxFades = 16;
Tally gWhole;
Tally gFades[kMaxFades];
char gFadeKind[kMaxFades];  // 'o' out, 'i' in
int gFades_ = 0;
Tally* gFade = nullptr;
bool gContinuing = false;  // the last write sent only part of its frame
uint64_t gFrameBytes = 0;

size_t Digits(uint32_t value) {
    size_t n = 1;
    while (value >= 10) {
        value /= 10;
        ++n;
    }
    return n;
}

size_t SgrColour(uint32_t rgb) {
    // ";38;2;R;G;B": the selector, then three numbers.
    return 5 + Digits(rgb >> 16) + 1 + Digits((rgb >> 8) & 0xFF) + 1 + Digits(rgb & 0xFF);
}

// "\x1b[H", then per cell "\x1b[0;38;2;R;G;B;48;2;R;G;B[;5]m" and the glyph.
uint64_t NaiveFrameBytes(const VgaState& vga) {
    uint64_t bytes = 3;
    for (int cell = 0; cell < kScreenRows * kScreenColumns; ++cell) {
        const uint8_t c = vga.text[2 * cell];
        const uint8_t attribute = vga.text[2 * cell + 1];
        const uint32_t fg = TextColourRgb(vga, attribute & 0x0F);
        const uint32_t bg = TextColourRgb(vga, (attribute >> 4) & 0x07);
        char glyph[4];
        bytes += 3 + SgrColour(fg) + SgrColour(bg) + ((attribute & 0x80) != 0 ? 2 : 0) + 1 +
                 EncodeUtf8(Cp437Glyph(c), glyph);
    }
    return bytes;
}

void Add(Tally& tally, uint64_t bytes, bool newFrame, uint64_t naive) {
    tally.bytes += bytes;
    if (newFrame) {
        ++tally.frames;
        tally.naiveBytes += naive;
    }
}

void PutTally(FILE* out, const Tally& t) {
    fprintf(out,
            "{\"frames\": %llu, \"bytes\": %llu, \"naive_bytes\": %llu, \"largest_frame\": %llu}",
            static_cast<unsigned long long>(t.frames), static_cast<unsigned long long>(t.bytes),
            static_cast<unsigned long long>(t.naiveBytes),
            static_cast<unsigned long long>(t.largestFrame));
}

void WriteFigures() {
    const char* path = getenv("QEM_BENCH_OUT");
    if (path == nullptr) return;
    FILE* out = fopen(path, "w");
    if (out == nullptr) return;
    fprintf(out, "{\"whole\": ");
    PutTally(out, gWhole);
    fprintf(out, ", \"fades\": [");
    for (int i = 0; i < gFades_; ++i) {
        fprintf(out, "%s{\"kind\": \"%s\", \"tally\": ", i == 0 ? "" : ", ",
                gFadeKind[i] == 'o' ? "out" : "in");
        PutTally(out, gFades[i]);
        fprintf(out, "}");
    }
    fprintf(out, "]}\n");
    fclose(out);
}

void BeginFade(char kind) {
    if (gFades_ < kMaxFades) {
        gFadeKind[gFades_] = kind;
        gFade = &gFades[gFades_++];
    }
}

bool LoadBlock() {
    const char* path = getenv("QEM_BENCH_BLOCK");
    if (path == nullptr) return false;
    FILE* in = fopen(path, "rb");
    if (in == nullptr) return false;
    const size_t n = fread(qem_package_data, 1, sizeof qem_package_data, in);
    fclose(in);
    return n >= pf::kHeaderBytes;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
    const ssize_t n = syscall(SYS_write, fd, bytes, count);
    if (n <= 0 || !isatty(fd)) return n;
    const bool newFrame = !gContinuing;
    const uint64_t naive = newFrame ? NaiveFrameBytes(ConsoleVga()) : 0;
    gFrameBytes = newFrame ? static_cast<uint64_t>(n) : gFrameBytes + static_cast<uint64_t>(n);
    Add(gWhole, static_cast<uint64_t>(n), newFrame, naive);
    if (gFrameBytes > gWhole.largestFrame) gWhole.largestFrame = gFrameBytes;
    if (gFade != nullptr) {
        Add(*gFade, static_cast<uint64_t>(n), newFrame, naive);
        if (gFrameBytes > gFade->largestFrame) gFade->largestFrame = gFrameBytes;
    }
    gContinuing = static_cast<size_t>(n) < count;
    return n;
}

extern "C" {
void __real__Z7FadeOutv();
void __real__Z6FadeInv();
[[noreturn]] void __real__Z10EndProgramh(uint8_t code);
[[noreturn]] void __real__Z8FailStoptj(uint16_t number, uint32_t at);

void __wrap__Z7FadeOutv() {
    BeginFade('o');
    __real__Z7FadeOutv();
    gFade = nullptr;
}

void __wrap__Z6FadeInv() {
    BeginFade('i');
    __real__Z6FadeInv();
    gFade = nullptr;
}

[[noreturn]] void __wrap__Z10EndProgramh(uint8_t code) {
    FlushScreen();
    WriteFigures();
    __real__Z10EndProgramh(code);
}

[[noreturn]] void __wrap__Z8FailStoptj(uint16_t number, uint32_t at) {
    WriteFigures();
    __real__Z8FailStoptj(number, at);
}
}

int main() {
    if (!LoadBlock()) {
        fprintf(stderr, "no package block: set QEM_BENCH_BLOCK\n");
        return 2;
    }
    InstallerMain();
}
