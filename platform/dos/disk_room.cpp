// DOS gives a disk's room in clusters, and every file and directory takes
// whole ones; FAT keeps nothing of a file beside them but its directory
// entry, so the release is reckoned in the disk's own clusters with no
// margin. The archive copy has no holes to give its room back by: written
// whole before the destination is asked, it is out of its disk's free
// clusters already, and each disk is asked for its own part alone.
#include "installer/package.h"
#include "platform/dos/dos_call.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/held_destination_text.h"

namespace {

// Drive 0 is the current one, 1 is A. A drive that gives no figures is left
// to the writes, as is what the file system adds for the release's
// directories and a word form's decoded half, beside its stored form for a
// moment: what is asked for is never more than the install takes. A
// cluster is a power of two, so that a size is rounded up by masks. Sizes
// add up within the payload's 31 bits.
bool EnoughClusters(uint8_t drive, bool install) {
    // The other fields are the service's to set.
    Registers regs;
    regs.ax = 0x3600;
    regs.dx = drive;
    CallDos(regs);
    if (regs.ax == 0xFFFF) return true;
    const uint32_t cluster = static_cast<uint32_t>(regs.ax) * regs.cx;
    const uint32_t mask = cluster - 1;
    // The copy is one file, rounded up once at the end.
    const uint32_t fileMask = install ? mask : 0;
    uint32_t bytes = 0;
    for (uint16_t entry = EntryCount(); entry != 0; --entry) {
        bytes += (static_cast<uint32_t>(EntrySize(entry)) + fileMask) & ~fileMask;
    }
    return (bytes + mask) / cluster <= regs.bx;
}

}  // namespace

void GiveBackRead(FileHandle&, bool, Place) {}

// The archive copy is made in the current directory, on the current drive.
bool RoomForCopy(FileHandle&) {
    return EnoughClusters(0, false);
}

// The held destination is an expanded path, its drive letter first.
void RequireRoomForInstall(FileHandle&, Place at) {
    if (!EnoughClusters(static_cast<uint8_t>(gHeldDestination.text[0] - '@'), true)) {
        FailStop(kErrorDiskWrite, at);
    }
}
