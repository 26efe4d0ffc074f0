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

// Counted in 64 bits, as the files are; a sum past them is more than any
// disk holds, and stays at the most.
inline uint64_t AddRoom(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

inline uint64_t RoomBlocks(uint64_t bytes) {
    const uint64_t whole = bytes / kRoomBlockBytes + (bytes % kRoomBlockBytes != 0 ? 1 : 0);
    return whole > UINT64_MAX / kRoomBlockBytes ? UINT64_MAX : whole * kRoomBlockBytes;
}

// What the archive copy of `bytes` bytes takes, with the margin.
inline uint64_t CopyRoom(uint64_t bytes) {
    return AddRoom(RoomBlocks(bytes), kRoomMarginBytes);
}

// What the release's files, directories and links take in the destination
// (`install`, with the margin), how much of the archive copy goes back as
// they are written (`given`), and the most that stands beside the copy
// before its part goes back (`held`: the largest file, with its decoded
// half while a file in word form is decoded).
struct ReleaseRoom {
    uint64_t copy;  // the archive copy: every file's and link's bytes
    uint64_t install;
    uint64_t given;
    uint64_t held;
};
ReleaseRoom RoomOfRelease();

// The platform's halves of RoomForCopy and RequireRoomForInstall
// (files.h): the disks asked for `room`.
bool CopyRoomOnDisk(FileHandle& file, const ReleaseRoom& room);
void RequireRoomOnDisks(FileHandle& archive, const ReleaseRoom& room, Place at);
