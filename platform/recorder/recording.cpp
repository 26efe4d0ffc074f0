#include "platform/recorder/recording.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/recorder/recording_format.h"
#include "platform/terminal/vga_console.h"

namespace {

namespace rf = recording_format;

FILE* out = nullptr;
uint32_t now = 0;
uint32_t diskTicks = 0;  // of the ticks up to now, those spent on the disk
uint8_t last[rf::kScreenRecordBytes];
bool recordedAny = false;

// Disk time in 1/1024 of a frame: about 430 KB a second moved, 7 ms a
// directory operation.
constexpr uint32_t kSubTicks = 1024;
constexpr uint32_t kBytesPerTick = 6144;
constexpr uint32_t kOperationSubTicks = kSubTicks / 2;
// About 300 KB a second decoded, as a 486 inflates or a period machine
// would get through a zstd stream.
constexpr uint32_t kDecodedBytesPerTick = 4300;
uint64_t pendingSubTicks = 0;

// The script: the destination typed key by key, Enter, then a key for the
// release panel and one to leave the finished screen. Delays in ticks from
// the moment the installer first asks for the key.
constexpr uint32_t kFirstKeyDelay = 49;  // 0.7 s to start typing
constexpr uint32_t kTypingDelay = 7;     // 0.1 s a key
constexpr uint32_t kEnterDelay = 28;     // 0.4 s
constexpr uint32_t kPanelDelay = 140;    // 2 s to read the panel
constexpr uint32_t kDoneDelay = 175;     // 2.5 s on the finished screen
struct ScriptedKey {
    uint8_t code;
    uint32_t delay;
};
ScriptedKey script[260];
int scriptLength = 0;
int nextKey = 0;
bool nextKeyAsked = false;
uint32_t nextKeyDue = 0;

void Put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void WriteOrDie(const void* bytes, size_t count) {
    if (fwrite(bytes, 1, count, out) != count) {
        fprintf(stderr, "recording: cannot write the recording\n");
        _exit(3);
    }
}

void Snapshot(uint8_t* record) {
    const VgaState& vga = ConsoleVga();
    record[0] = rf::kScreenRecord;
    Put32(record + 1, now);
    Put32(record + 5, diskTicks);
    record[9] = static_cast<uint8_t>((CursorShown(vga) ? rf::kCursorShown : 0) |
                                     (CursorIsUnderline(vga) ? rf::kCursorUnderline : 0));
    record[10] = vga.cursorColumn;
    record[11] = vga.cursorRow;
    memcpy(record + 12, vga.text, rf::kTextBytes);
    memcpy(record + 12 + rf::kTextBytes, vga.dac, rf::kDacBytes);
}

// Records the screen when it differs from the last record (the times aside).
void RecordIfChanged() {
    if (!out) return;
    constexpr size_t kShown = 9;  // where the screen starts in a record
    uint8_t record[rf::kScreenRecordBytes];
    Snapshot(record);
    if (recordedAny && memcmp(record + kShown, last + kShown, sizeof record - kShown) == 0) {
        return;
    }
    WriteOrDie(record, sizeof record);
    memcpy(last, record, sizeof record);
    recordedAny = true;
}

void Spend(uint64_t subTicks) {
    pendingSubTicks += subTicks;
    while (pendingSubTicks >= kSubTicks) {
        pendingSubTicks -= kSubTicks;
        ++diskTicks;
        NextTick();
    }
}

}  // namespace

bool StartRecording(const char* path) {
    out = fopen(path, "wb");
    if (!out) return false;
    WriteOrDie(rf::kMagic, sizeof rf::kMagic);
    RecordIfChanged();
    return true;
}

uint32_t Now() {
    return now;
}

void NextTick() {
    ++now;
    RecordIfChanged();
}

void SpendTransfer(uint32_t bytes) {
    Spend(static_cast<uint64_t>(bytes) * kSubTicks / kBytesPerTick);
}

void SpendDecoding(uint32_t decodedBytes) {
    Spend(static_cast<uint64_t>(decodedBytes) * kSubTicks / kDecodedBytesPerTick);
}

void SpendOperation() {
    Spend(kOperationSubTicks);
}

void FinishRecording(uint8_t how) {
    if (!out) return;
    // What the installer drew after the last retrace shows from the next,
    // for one frame.
    NextTick();
    uint8_t end[rf::kEndRecordBytes];
    end[0] = rf::kEndRecord;
    Put32(end + 1, now + 1);
    Put32(end + 5, diskTicks);
    end[9] = how;
    WriteOrDie(end, sizeof end);
    if (fclose(out) != 0) {
        fprintf(stderr, "recording: cannot write the recording\n");
        _exit(3);
    }
    out = nullptr;
}

void SetKeyScript(const char* destination) {
    scriptLength = 0;
    for (const char* c = destination; *c != '\0' && scriptLength < 255; ++c) {
        script[scriptLength++] = {static_cast<uint8_t>(*c),
                                  scriptLength == 0 ? kFirstKeyDelay : kTypingDelay};
    }
    script[scriptLength++] = {13, kEnterDelay};
    script[scriptLength++] = {' ', kPanelDelay};
    script[scriptLength++] = {' ', kDoneDelay};
}

namespace {

[[noreturn]] void OutOfKeys() {
    // In a straight install only a destination the installer cannot find
    // or make brings the editor back.
    fprintf(stderr,
            "recording: the installer waits for a key after the last one scripted: it did not "
            "accept the destination\n");
    FinishRecording(recording_format::kEndedOutOfKeys);
    _exit(4);
}

}  // namespace

bool KeyDue() {
    if (nextKey >= scriptLength) OutOfKeys();
    if (!nextKeyAsked) {
        nextKeyAsked = true;
        nextKeyDue = now + script[nextKey].delay;
    }
    return now >= nextKeyDue;
}

uint8_t TakeKey() {
    while (!KeyDue()) NextTick();
    nextKeyAsked = false;
    return script[nextKey++].code;
}
