// A dos release names its entries by the table alone: DOS names are what the
// table holds. The installer's reader of recorded names is not linked here.
#include "installer/recorded_names.h"

bool NamesRecorded() {
    return false;
}

bool RecordedNamesSound() {
    return true;
}

void StartRecordedNames() {}

void EndRecordedNames() {}

bool TakeRecordedEntry(uint16_t, uint8_t, ShortString&) {
    return false;
}

bool MakeRecordedLink(uint16_t, const ShortString&) {
    return false;
}
