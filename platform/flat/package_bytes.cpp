// The host program links the package block in as constant data and keeps
// it for as long as it runs.
#include "platform/package_bytes.h"

#include <string.h>

extern "C" const uint8_t qem_package_data[];

uint8_t PackageByte(uint32_t at) {
    return qem_package_data[at];
}

void CopyPackageBytes(uint32_t at, uint8_t* target, uint16_t count) {
    memcpy(target, &qem_package_data[at], count);
}

void ReleasePackageBytes() {}
