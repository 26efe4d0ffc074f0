// The recording's drive is a scratch folder whose room is not what the
// recording is about: the archive copy stays whole and no room is asked,
// so that a recording shows the same steps on every disk.
#include "platform/files.h"
#include "platform/flat/release_room.h"

int32_t ReleaseRecords(FileHandle&, int32_t from, int32_t, Place) {
    return from;
}

bool CanReleaseRecords(FileHandle&) {
    return false;
}

void RequireRoomForCopy(FileHandle&, uint32_t, Place) {}

void RequireRoomOnDisks(FileHandle&, const ReleaseRoom&, Place) {}
