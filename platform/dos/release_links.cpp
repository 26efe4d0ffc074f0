// DOS has no links, and the package tools never put one in a dos release:
// a table that holds one ends where the first would be made, as making it
// would end, without the reading and checking of its text that the targets
// with links need.
#include "installer/links.h"
#include "installer/places.h"
#include "platform/failure.h"

void MakeReleaseLinks(FileHandle&) {
    FailStop(kErrorInvalidFunction, kAtLinkMake);
}
