#include "platform/host/host_files.h"
#include "platform/host/paths.h"

bool PlainName(const ShortString& part) {
    if (part.length == 0) return false;
    if (part.length == 1 && part.text[0] == '.') return false;
    if (part.length == 2 && part.text[0] == '.' && part.text[1] == '.') return false;
    // A ':' names a drive to DOS; a release's own names may hold one.
    for (uint8_t i = 0; i < part.length && !NamesAsRecorded(); ++i) {
        if (part.text[i] == ':') return false;
    }
    return true;
}
