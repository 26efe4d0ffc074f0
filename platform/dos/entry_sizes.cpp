// DOS keeps 32-bit offsets, and the table's fields hold every one a dos
// release has. A block with 64-bit sizes holds kFieldFull in the fields
// that do not fit, which the block check refuses as reaching past what a
// dos file holds: the record itself is never looked at.
#include "installer/entry_sizes.h"

#include "installer/package.h"

FileOffset EntryOffset(uint16_t entry) {
    return TableOffset(entry);
}

FileOffset EntrySize(uint16_t entry) {
    return TableSize(entry);
}
