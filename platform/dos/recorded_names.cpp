// A dos release names its entries by the table alone: DOS names are what the
// table holds. The installer's reader of recorded names is not linked here.
#include "installer/recorded_names.h"

bool NamesRecorded() {
    return false;
}

bool RecordedNamesSound() {
    return true;
}

void RecordedName(uint16_t, ShortString& name) {
    name.length = 0;
}

uint16_t RecordedDepth(uint16_t) {
    return 0;
}

void EnterRecordedDirectory(uint16_t, bool, Place, Place, Place) {}

void ShownRecordedName(const ShortString&, ShortString& shown) {
    shown.length = 0;
}

void RecordedEntryLine(uint16_t, uint8_t, const ShortString&, ShortString& line) {
    line.length = 0;
}
