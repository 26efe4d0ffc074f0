// The recording's drive is a scratch folder whose room is not what the
// recording is about: the archive copy stays whole and no room is asked,
// so that a recording shows the same steps on every disk.
#include "platform/files.h"
#include "platform/flat/release_room.h"

void GiveBackRead(FileHandle&, bool, Place) {}

bool CopyRoomOnDisk(FileHandle&, const ReleaseRoom&) {
    return true;
}

void RequireRoomOnDisks(FileHandle&, const ReleaseRoom&, Place) {}
