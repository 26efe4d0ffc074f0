// The host program links the package block in as constant data and keeps
// it for as long as it runs.
#include "platform/package_bytes.h"

#include <stdint.h>
#include <string.h>

// The block's first byte and the place behind its last, both set by the
// link (the package builder names them).
extern "C" const uint8_t qem_package_data[];
extern "C" const uint8_t qem_package_end[];

uint8_t PackageByte(uint32_t at) {
    return qem_package_data[at];
}

uint32_t PackageBlockBytes() {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(qem_package_end) -
                                 reinterpret_cast<uintptr_t>(qem_package_data));
}

void CopyPackageBytes(uint32_t at, uint8_t* target, uint16_t count) {
    memcpy(target, &qem_package_data[at], count);
}

void ReleasePackageBytes() {}
