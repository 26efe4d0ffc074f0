// DOS has no holes in a file to give its room back by, and a release's
// room is left to the writes, which fail with 101 as the disk fills.
#include "platform/files.h"

void GiveBackRead(FileHandle&, bool, Place) {}

void RequireRoomForCopy(FileHandle&, Place) {}

void RequireRoomForInstall(FileHandle&, Place) {}
