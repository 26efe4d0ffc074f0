// The archive copy stays whole here, and a release's room is left to the
// writes, which fail with 101 as the disk fills.
#include "platform/files.h"

int32_t ReleaseRecords(FileHandle&, int32_t from, int32_t, Place) {
    return from;
}

bool CanReleaseRecords(FileHandle&) {
    return false;
}

void RequireRoomForCopy(FileHandle&, uint32_t, Place) {}

void RequireRoomForInstall(FileHandle&, Place) {}
