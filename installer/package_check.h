// The package block is all the installer knows of what it writes where, and
// it comes with the file, as the payload does: damaged on its way, or made
// by hand, it could send a name outside the destination or a read outside
// the block. So it is checked whole, once, before anything of it is used.
#pragma once

#include <stdint.h>

// What the check found: the first fault, in the block's order.
constexpr uint8_t kBlockSound = 0;
constexpr uint8_t kBlockCutShort = 1;        // its header or table does not fit in it
constexpr uint8_t kBlockTextTooLong = 2;     // a text longer than its field
constexpr uint8_t kBlockViewerName = 3;      // no path of plain names below the destination
constexpr uint8_t kBlockEntryName = 4;       // not a plain name (or path of them)
constexpr uint8_t kBlockEntryKind = 5;       // neither file, directory nor link
constexpr uint8_t kBlockEntrySize = 6;       // negative, or no link's text
constexpr uint8_t kBlockEntryOffset = 7;     // not where the entries before it end
constexpr uint8_t kBlockTooLarge = 8;        // beyond the longest file the target makes
constexpr uint8_t kBlockRecordList = 9;      // a record outside the block, or no end
constexpr uint8_t kBlockPackingMethod = 10;  // packed in a way this program cannot decode
constexpr uint8_t kBlockPackingLength = 11;  // decodes to other than the entries' bytes
constexpr uint8_t kBlockSecondNames = 12;    // second names that name no file before them
constexpr uint8_t kBlockEntrySizes = 13;     // 64-bit sizes that do not fit the table

struct BlockCheck {
    uint8_t fault;
    // The entry at fault, 1..EntryCount(); 0 when the fault is the block's.
    uint16_t entry;
};

// Reads the block through platform/package_bytes.h and nothing else; the
// payload is not looked at (separation checks it as it copies it).
void CheckPackageBlock(BlockCheck& check);
