#include "installer/package_check.h"

#include "installer/entry_sizes.h"
#include "installer/hard_links.h"
#include "installer/package.h"
#include "installer/package_format.h"
#include "installer/packing.h"
#include "platform/package_bytes.h"
#include "platform/payload_decoder.h"

// Kept small, since the dos program, whose image may have to keep to a
// fixed length, carries it too: each part of the block is copied out once
// and judged in near memory, in 8- and 16-bit numbers where they do.
namespace {

namespace pf = package_format;

// The header up to the background screen.
constexpr uint16_t kFieldsBytes = pf::kScreenAt;

// A text of the block, length byte first: plain names, separated by single
// backslashes where `parts` allows it ("DOCS\IMG", as a directory entry
// goes down through directories made before it). A name is not empty, no
// step to its own directory or the parent, and holds no separator of any
// target, no ':' of a drive or stream, no wildcard a directory search
// would take for other names and no control code, which no target's names
// hold and a terminal would act on.
bool Plain(const uint8_t* text, bool parts) {
    const uint8_t* const end = text + 1 + text[0];
    uint8_t part = 0;
    uint8_t dots = 0;
    for (const uint8_t* at = text + 1;; ++at) {
        const uint8_t c = at < end ? *at : '\\';
        if (c == '\\') {
            if (part == 0 || (dots == part && part <= 2)) return false;
            if (at == end) return true;
            if (!parts) return false;
            part = 0;
            dots = 0;
            continue;
        }
        if (c < 0x20 || c == 0x7F || c == '/' || c == ':' || c == '*' || c == '?') return false;
        if (c == '.') ++dots;
        ++part;
    }
}

uint8_t BlockFault(uint16_t& entry) {
    // The magic is the package tools' to find the block by: a copy of it
    // here would be one more place for them to find.
    const uint32_t blockBytes = PackageBlockBytes();
    if (blockBytes < pf::kHeaderBytes) return kBlockCutShort;
    uint8_t fields[kFieldsBytes];
    CopyPackageBytes(0, fields, kFieldsBytes);
    const uint16_t count = EntryCount();
    if (pf::RecordsAt(count) > blockBytes) return kBlockCutShort;
    if (fields[pf::kReleaserAt] > pf::kReleaserCapacity ||
        fields[pf::kDateAt] > pf::kDateTimeCapacity ||
        fields[pf::kTimeAt] > pf::kDateTimeCapacity ||
        fields[pf::kViewerAt] > pf::kViewerCapacity) {
        return kBlockTextTooLong;
    }
    // The viewer, when there is one, is a path below the destination
    // ("\QEM-INFO.EXE"): its first backslash stands where Plain takes the
    // length.
    uint8_t* viewer = fields + pf::kViewerAt;
    if (viewer[0] > 0) {
        viewer[1] = static_cast<uint8_t>(viewer[1] == '\\' ? viewer[0] - 1 : 0);
        if (!Plain(viewer + 1, true)) return kBlockViewerName;
    }
    // The archive copy, like the installer, is no longer than the target's
    // offsets hold (32-bit signed on dos, 64-bit elsewhere).
    const uint32_t image = pf::LittleU32(fields + pf::kPayloadOffsetAt);
    if (image > INT32_MAX) return kBlockTooLarge;
    const FileCount room = static_cast<FileCount>(kMostFileOffset) - image;
    // The 64-bit sizes, where the target reads them, are held to the table
    // before the entries are walked by them (RecordAt finds only a record
    // wholly inside the block, wherever the list goes on to).
    if (kWideOffsets && !EntrySizesSound()) return kBlockEntrySizes;
    FileCount total = 0;
    uint32_t at = pf::kHeaderBytes;
    for (entry = 1; entry != 0 && entry <= count; ++entry, at += pf::kEntryBytes) {
        uint8_t record[pf::kEntryBytes];
        CopyPackageBytes(at, record, pf::kEntryBytes);
        const uint8_t kind = record[pf::kEntryKindAt];
        if (kind > pf::kKindLink) return kBlockEntryKind;
        if (record[pf::kEntryNameAt] > pf::kNameCapacity ||
            !Plain(record + pf::kEntryNameAt, kind == pf::kKindDirectory)) {
            return kBlockEntryName;
        }
        // A directory's offset and size are not read: it takes no payload.
        if (kind == pf::kKindDirectory) continue;
        // The table's numbers, or where the target reads 64-bit ones, the
        // SIZE record's, which EntrySizesSound holds to the table below.
        FileCount size = pf::LittleU32(record + pf::kEntrySizeAt);
        FileCount offset = pf::LittleU32(record + pf::kEntryOffsetAt);
        if constexpr (kWideOffsets) {
            size = static_cast<FileCount>(EntrySize(entry));
            offset = static_cast<FileCount>(EntryOffset(entry));
        }
        if (size > room - total || (kind == pf::kKindLink && size - 1 >= pf::kLinkTargetCapacity)) {
            return size > static_cast<FileCount>(kMostFileOffset) ? kBlockEntrySize
                                                                  : kBlockTooLarge;
        }
        if (offset != total) return kBlockEntryOffset;
        total += size;
    }
    entry = 0;
    uint32_t endBytes;
    if (RecordAt(pf::kEndTag, endBytes) == 0 || endBytes != 0) return kBlockRecordList;
    // Only now is the record list known to lie inside the block.
    if (!SecondNamesSound()) return kBlockSecondNames;
    Packing packing;
    ReadPacking(packing);
    if (packing.method == kPackingNone) return kBlockSound;
    if (!DecoderKnows(packing.method)) return kBlockPackingMethod;
    // The stream holds the entries' bytes and nothing else: more would be
    // written into the archive copy for nothing.
    if (static_cast<FileCount>(packing.decodedLength) != total) return kBlockPackingLength;
    return kBlockSound;
}

}  // namespace

void CheckPackageBlock(BlockCheck& check) {
    check.entry = 0;
    check.fault = BlockFault(check.entry);
}
