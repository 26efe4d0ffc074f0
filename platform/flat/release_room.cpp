#include "platform/flat/release_room.h"

#include "installer/package.h"

ReleaseRoom RoomOfRelease() {
    ReleaseRoom room = {0, kRoomMarginBytes, 0, 0};
    const uint16_t count = EntryCount();
    for (uint32_t i = 1; i <= count; ++i) {
        const uint16_t entry = static_cast<uint16_t>(i);
        const uint64_t size = static_cast<uint64_t>(EntrySize(entry));
        room.copy = AddRoom(room.copy, size);
        if (EntryKind(entry) != kEntryKindFile) {
            // A link's text stays in the copy until every file is out.
            room.install = AddRoom(room.install, kRoomBlockBytes);
            continue;
        }
        uint64_t file = RoomBlocks(size);
        room.install = AddRoom(room.install, file);
        room.given = AddRoom(room.given, size);
        ShortString name;
        EntryName(entry, name);
        if (LastChar(name) == '_') file = AddRoom(file, RoomBlocks(size / 2));
        if (file > room.held) room.held = file;
    }
    return room;
}

bool RoomForCopy(FileHandle& file) {
    return CopyRoomOnDisk(file, RoomOfRelease());
}

void RequireRoomForInstall(FileHandle& archive, Place at) {
    RequireRoomOnDisks(archive, RoomOfRelease(), at);
}
