// The archive copy stays whole here, and a release's room is left to the
// writes, which fail with 101 as the disk fills.
#include "platform/files.h"

void GiveBackRead(FileHandle&, bool, Place) {}

void RequireRoomForCopy(FileHandle&, Place) {}

void RequireRoomForInstall(FileHandle&, Place) {}
