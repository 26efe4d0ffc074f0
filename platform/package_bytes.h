// The package block as the program holds it (layout in
// installer/package_format.h), read a byte at a time. On the host it is an
// array like any other; the dos program keeps it outside its 64 KiB data
// segment, where a release of thousands of entries finds room, and reaches
// it with far accesses. Offsets count from the block's first byte.
#pragma once

#include <stdint.h>

uint8_t PackageByte(uint32_t at);
// How many bytes the block holds, as the program was linked: a read at or
// behind this is not the block's, whatever the block's own numbers say.
uint32_t PackageBlockBytes();
// `count` bytes from `at` on into `target`.
void CopyPackageBytes(uint32_t at, uint8_t* target, uint16_t count);
// Gives the block's memory back for a program the installer starts; nothing
// may read the block after it. Where the block costs no memory of its own,
// nothing happens.
void ReleasePackageBytes();
