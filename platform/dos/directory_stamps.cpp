// A dos release keeps no directories' stamps (DOS gives a directory the time
// it is made, and has no modes to give it), so there is nothing to set last.
#include "installer/directory_stamps.h"

void StampReleaseDirectories() {}
