// The plain copy of records from one open file to another: what DOS and
// Windows do for every copy, and what the host does where its kernel cannot
// copy between the two files itself.
#include "platform/files.h"

void CopyRecordsThroughBuffer(FileHandle& from, FileHandle& to, FileOffset count, void* buffer,
                              uint16_t bufferRecords, Place readAt, Place writeAt) {
    // Compared unsigned, so that no count, however it was reached, asks for
    // more than the buffer holds.
    FileCount left = count > 0 ? static_cast<FileCount>(count) : 0;
    while (left > 0) {
        uint16_t chunk = left < bufferRecords ? static_cast<uint16_t>(left) : bufferRecords;
        ReadBlock(from, buffer, chunk, readAt);
        WriteBlock(to, buffer, chunk, writeAt);
        left -= chunk;
    }
}
