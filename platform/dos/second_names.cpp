// DOS has no second names of a file: a dos release holds none, and a block
// that says otherwise was not built for this program.
#include "installer/hard_link_format.h"
#include "installer/hard_links.h"
#include "installer/package.h"

bool SecondNamesSound() {
    uint32_t bytes;
    return RecordAt(hard_link_format::kTag, bytes) == 0;
}

void StartSecondNames() {}

bool MadeAsSecondName(uint16_t, const ShortString&) {
    return false;
}

void KeepIfFirstName(uint16_t) {}
