#include "installer/payload.h"

#include "installer/package.h"
#include "installer/places.h"
#include "platform/failure.h"
#include "platform/files.h"

namespace {

constexpr uint16_t kChunkBytes = 2048;

uint8_t buffer[kChunkBytes];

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
    CreateEmpty(target, 1, kAtSeparateCreateTarget);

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
        WriteBlock(target, buffer, chunk, kAtSeparateWrite);
    } while (!AtEnd(source, kAtSeparateSourceAtEnd));

    CloseFile(source, kAtSeparateCloseSource);
    CloseFile(target, kAtSeparateCloseTarget);
}

void CheckArchive() {
    FileHandle archive;
    BindFile(archive, kArchiveCopyName);
    OpenExisting(archive, 1, kAtCheckOpenArchive);
    if (FileLength(archive, kAtCheckArchiveLength) == 0) EndProgram(0);
    CloseFile(archive, kAtCheckCloseArchive);
}
