// The room a release takes on the disks, from its file table, for the
// platforms that ask their disks for room before the install writes.
#pragma once

#include <stdint.h>

#include "platform/files.h"
#include "platform/place.h"

// What a file system takes at least for every file, directory and link
// (one block), and beside them for what it keeps of them (directory
// blocks, extent trees, a journal's commit): bounded, whatever the release.
constexpr uint32_t kRoomBlockBytes = 4096;
constexpr uint32_t kRoomMarginBytes = 1024 * 1024;

inline uint32_t AddRoom(uint32_t a, uint32_t b) {
    return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

inline uint32_t RoomBlocks(uint32_t bytes) {
    const uint32_t whole = bytes / kRoomBlockBytes + (bytes % kRoomBlockBytes != 0 ? 1 : 0);
    return whole > UINT32_MAX / kRoomBlockBytes ? UINT32_MAX : whole * kRoomBlockBytes;
}

// What the archive copy of `bytes` bytes takes, with the margin.
inline uint32_t CopyRoom(uint32_t bytes) {
    return AddRoom(RoomBlocks(bytes), kRoomMarginBytes);
}

// What the release's files, directories and links take in the destination
// (`install`, with the margin), how much of the archive copy goes back as
// they are written (`given`), and the most that stands beside the copy
// before its part goes back (`held`: the largest file, with its decoded
// half while a file in word form is decoded).
struct ReleaseRoom {
    uint32_t copy;  // the archive copy: every file's and link's bytes
    uint32_t install;
    uint32_t given;
    uint32_t held;
};
ReleaseRoom RoomOfRelease();

// The platform's halves of RoomForCopy and RequireRoomForInstall
// (files.h): the disks asked for `room`.
bool CopyRoomOnDisk(FileHandle& file, const ReleaseRoom& room);
void RequireRoomOnDisks(FileHandle& archive, const ReleaseRoom& room, Place at);
