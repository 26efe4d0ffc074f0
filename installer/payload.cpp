#include "installer/payload.h"

#include "installer/package.h"
#include "installer/places.h"
#include "platform/checksum.h"
#include "platform/failure.h"
#include "platform/files.h"

namespace {

constexpr uint16_t kChunkBytes = 2048;

uint8_t buffer[kChunkBytes];

// How far the check has come through the file table as the payload goes by:
// the entry whose bytes come next, how many of them are still to come, and
// the CRC of those already seen. Counted in 32 bits, so that a table of the
// most entries a package can hold is checked to its end.
uint32_t checkEntry;
uint32_t checkLeft;
uint32_t checkCrc;
bool damaged;

// Moves on to the next entry from `checkEntry` on that takes payload bytes.
// Directories take none; an empty file is checked as it is passed.
void OpenCheckedEntry() {
    for (; checkEntry <= EntryCount(); ++checkEntry) {
        if (EntryKind(static_cast<uint16_t>(checkEntry)) == kEntryKindDirectory) continue;
        checkLeft = static_cast<uint32_t>(EntrySize(static_cast<uint16_t>(checkEntry)));
        checkCrc = kCrcStart;
        if (checkLeft != 0) return;
        if (EntryChecksum(static_cast<uint16_t>(checkEntry)) != kCrcStart) damaged = true;
    }
}

// Bytes behind the last entry's data belong to no entry and are not checked.
void CheckBytes(const uint8_t* bytes, uint16_t count) {
    while (count > 0 && checkEntry <= EntryCount()) {
        uint16_t n = checkLeft < count ? static_cast<uint16_t>(checkLeft) : count;
        checkCrc = UpdateCrc(checkCrc, bytes, n);
        bytes += n;
        count = static_cast<uint16_t>(count - n);
        checkLeft -= n;
        if (checkLeft == 0) {
            if (checkCrc != EntryChecksum(static_cast<uint16_t>(checkEntry))) damaged = true;
            ++checkEntry;
            OpenCheckedEntry();
        }
    }
}

// A payload that differs from what the file table says of it was damaged
// or cut on its way to this machine: none of it is installed, and the copy
// that holds it goes.
[[noreturn]] void RefuseDamagedPayload(FileHandle& source, FileHandle& target) {
    CloseFile(source, kAtSeparateCloseSource);
    CloseFile(target, kAtSeparateCloseTarget);
    EraseOwn(target, kAtSeparateEraseDamaged);
    FailStop(kErrorDataCrc, kAtSeparateCheck);
}

}  // namespace

void SeparatePayload(int32_t payloadOffset) {
    FileHandle source;
    FileHandle target;
    ShortString ownPath;
    OwnProgramPath(ownPath);
    BindFile(source, ownPath);
    BindFile(target, kArchiveCopyName);

    OpenExisting(source, 1, kAtSeparateOpenSource);
    SeekRecord(source, payloadOffset, kAtSeparateSeekSource);
    int32_t payloadLength = FileLength(source, kAtSeparateSourceLength) - payloadOffset;
    CreateOwn(target, 1, kAtSeparateCreateTarget);

    checkEntry = 1;
    damaged = false;
    OpenCheckedEntry();
    // The loop ends on the source's end rather than on a count; each step
    // takes exactly what remains, up to a buffer, so both give the same end.
    // An executable shorter than the offset leaves a negative remainder:
    // taken unsigned it asks for a whole buffer, which cannot be read behind
    // the end and fails as a short read, never past the buffer.
    do {
        int32_t remaining = payloadLength - FileLength(target, kAtSeparateTargetLength);
        uint16_t chunk = static_cast<uint32_t>(remaining) >= kChunkBytes
                             ? kChunkBytes
                             : static_cast<uint16_t>(remaining);
        ReadBlock(source, buffer, chunk, kAtSeparateRead);
        CheckBytes(buffer, chunk);
        if (damaged) RefuseDamagedPayload(source, target);
        WriteBlock(target, buffer, chunk, kAtSeparateWrite);
    } while (!AtEnd(source, kAtSeparateSourceAtEnd));
    // An entry still waiting for bytes: the payload was cut short.
    if (checkEntry <= EntryCount()) RefuseDamagedPayload(source, target);

    CloseFile(source, kAtSeparateCloseSource);
    CloseFile(target, kAtSeparateCloseTarget);
}

void CheckArchive() {
    FileHandle archive;
    BindFile(archive, kArchiveCopyName);
    OpenOwn(archive, 1, kAtCheckOpenArchive);
    if (FileLength(archive, kAtCheckArchiveLength) == 0) EndProgram(0);
    CloseFile(archive, kAtCheckCloseArchive);
}
