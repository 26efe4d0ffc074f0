#include "installer/directory_stamps.h"

#include "installer/file_stamps.h"
#include "installer/package.h"
#include "installer/places.h"
#include "installer/recorded_names.h"
#include "platform/files.h"

void StampReleaseDirectories() {
    if (!DirectoriesStamped()) return;
    for (uint32_t at = EntryCount(); at >= 1; --at) {
        const uint16_t entry = static_cast<uint16_t>(at);
        if (EntryKind(entry) != kEntryKindDirectory) continue;
        const FileStamp stamp = EntryStamp(entry);
        if (stamp.form == kStampNone) continue;
        // A release that records its names made its directories by them.
        ShortString name;
        if (RecordedPath(entry, name)) {
            // One deeper than a text holds keeps the install's mode and time.
            if (name.length == 0) continue;
        } else {
            EntryName(entry, name);
        }
        EnterDestination(kAtStampBackToDestination);
        StampDirectory(name, stamp, kAtStampDirectory);
    }
}
