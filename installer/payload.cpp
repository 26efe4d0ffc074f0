#include "installer/payload.h"

#include "installer/package.h"
#include "installer/package_check.h"
#include "installer/packing.h"
#include "installer/places.h"
#include "platform/checksum.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/payload_decoder.h"

namespace {

constexpr uint16_t kChunkBytes = 2048;

uint8_t buffer[kChunkBytes];
// Packed bytes read from the executable that the decoder has not taken yet.
uint8_t packed[kChunkBytes];

// How far the check has come through the file table as the payload goes by:
// the entry whose bytes come next, how many of them are still to come, and
// the CRC of those already seen. The entry counted in 32 bits, so that a
// table of the most entries a package can hold is checked to its end.
uint32_t checkEntry;
FileCount checkLeft;
uint32_t checkCrc;
bool damaged;

// Whether the archive copy's disk has the room for it. Where it has not, the
// payload is still read through and checked, written nowhere, so that a
// damaged download says so before the full disk does. `copied` counts
// what the copy has been given, or would have been.
bool roomy;
FileOffset copied;

void WriteCopy(FileHandle& target, uint16_t count, Place at) {
    copied += count;
    if (roomy) WriteBlock(target, buffer, count, at);
}

// Moves on to the next entry from `checkEntry` on that takes payload bytes.
// Directories take none; an empty file is checked as it is passed.
void OpenCheckedEntry() {
    for (; checkEntry <= EntryCount(); ++checkEntry) {
        if (EntryKind(static_cast<uint16_t>(checkEntry)) == kEntryKindDirectory) continue;
        checkLeft = static_cast<FileCount>(EntrySize(static_cast<uint16_t>(checkEntry)));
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

// Copies the source from where it stands to its end, until the archive copy
// has been given `copyEnd` bytes. The loop ends on the source's end rather
// than on a count; each step takes exactly what remains, up to a buffer, so
// both give the same end. An executable shorter than the offset leaves a
// negative remainder: taken unsigned it asks for a whole buffer, which
// cannot be read behind the end and fails as a short read, never past the
// buffer.
void CopyStored(FileHandle& source, FileHandle& target, FileOffset copyEnd) {
    do {
        FileOffset remaining = copyEnd - copied;
        uint16_t chunk = static_cast<FileCount>(remaining) >= kChunkBytes
                             ? kChunkBytes
                             : static_cast<uint16_t>(remaining);
        ReadBlock(source, buffer, chunk, kAtSeparateRead);
        CheckBytes(buffer, chunk);
        if (damaged) RefuseDamagedPayload(source, target);
        WriteCopy(target, chunk, kAtSeparateWrite);
    } while (!AtEnd(source, kAtSeparateSourceAtEnd));
}

// Decodes the packed stream, `packedLength` bytes from where the source
// stands, into the archive copy, checking the decoded bytes as they come.
// A stream that is damaged, ends before its last byte or leaves bytes over,
// or decodes to another length than the record says is refused like a
// damaged stored payload: the record and the stream were made together.
void DecodePacked(FileHandle& source, FileHandle& target, const Packing& packing) {
    if (!DecoderKnows(packing.method)) RefuseDamagedPayload(source, target);
    StartDecoder(packing.method);
    FileOffset packedLeft = packing.packedLength;
    FileOffset decodedLeft = packing.decodedLength;
    uint16_t inAt = 0;
    uint16_t inEnd = 0;
    bool stalled = true;
    for (;;) {
        // More input behind what the decoder still holds back, when it has
        // taken all of it or could not go on without more.
        if ((inAt == inEnd || stalled) && packedLeft > 0) {
            uint16_t kept = static_cast<uint16_t>(inEnd - inAt);
            for (uint16_t i = 0; i < kept; ++i) packed[i] = packed[inAt + i];
            uint16_t room = static_cast<uint16_t>(kChunkBytes - kept);
            uint16_t chunk = packedLeft < room ? static_cast<uint16_t>(packedLeft) : room;
            ReadBlock(source, packed + kept, chunk, kAtSeparateReadPacked);
            packedLeft -= chunk;
            inAt = 0;
            inEnd = static_cast<uint16_t>(kept + chunk);
        }
        uint16_t used = 0;
        uint16_t made = 0;
        uint8_t step = DecodeStep(packed + inAt, static_cast<uint16_t>(inEnd - inAt), used, buffer,
                                  kChunkBytes, made);
        inAt = static_cast<uint16_t>(inAt + used);
        if (made > decodedLeft) RefuseDamagedPayload(source, target);
        decodedLeft -= made;
        if (made > 0) {
            CheckBytes(buffer, made);
            if (damaged) RefuseDamagedPayload(source, target);
            WriteCopy(target, made, kAtSeparateWriteDecoded);
        }
        if (step == kDecodeDamaged) RefuseDamagedPayload(source, target);
        if (step == kDecodeEnd) break;
        // A step that took nothing and gave nothing, with no input left to
        // give it: the stream was cut.
        stalled = used == 0 && made == 0;
        if (stalled && (packedLeft == 0 || inEnd - inAt == kChunkBytes)) {
            RefuseDamagedPayload(source, target);
        }
    }
    if (inAt != inEnd || packedLeft != 0 || decodedLeft != 0) {
        RefuseDamagedPayload(source, target);
    }
}

}  // namespace

void SeparatePayload(FileOffset payloadOffset) {
    // The block says where every byte goes: nothing is made, not even the
    // archive copy, from a block that does not hold together.
    BlockCheck block;
    CheckPackageBlock(block);
    if (block.fault != kBlockSound) FailStop(kErrorDataCrc, kAtSeparateCheckBlock);

    FileHandle source;
    FileHandle target;
    ShortString ownPath;
    OwnProgramPath(ownPath);
    BindFile(source, ownPath);
    BindFile(target, kArchiveCopyName);

    OpenExisting(source, 1, kAtSeparateOpenSource);
    SeekRecord(source, payloadOffset, kAtSeparateSeekSource);
    FileOffset payloadLength = FileLength(source, kAtSeparateSourceLength) - payloadOffset;
    CreateOwn(target, 1, kAtSeparateCreateTarget);
    roomy = RoomForCopy(target);
    copied = 0;

    checkEntry = 1;
    damaged = false;
    OpenCheckedEntry();
    Packing packing;
    ReadPacking(packing);
    if (packing.method == kPackingNone || payloadLength < 0) {
        CopyStored(source, target, payloadLength);
    } else {
        // Bytes appended behind the stream are copied as they are, as they
        // would be behind a stored payload.
        // Compared unsigned: a length past the target's offsets, which the
        // dos reading of the record gives as negative, is refused too.
        if (static_cast<FileCount>(packing.packedLength) > static_cast<FileCount>(payloadLength)) {
            RefuseDamagedPayload(source, target);
        }
        FileOffset behind = payloadLength - packing.packedLength;
        if (packing.decodedLength > kMostFileOffset - behind) {
            RefuseDamagedPayload(source, target);
        }
        DecodePacked(source, target, packing);
        CopyStored(source, target, packing.decodedLength + behind);
    }
    // An entry still waiting for bytes: the payload was cut short.
    if (checkEntry <= EntryCount()) RefuseDamagedPayload(source, target);
    // A whole payload for a disk too small: the failure takes the copy,
    // which has no byte.
    if (!roomy) FailStop(kErrorDiskWrite, kAtSeparateCheckRoom);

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
