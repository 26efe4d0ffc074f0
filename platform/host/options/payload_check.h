// --check: the payload behind the running executable checked against the
// file table's CRC-32s and sizes, as the installer checks it when it
// separates the payload, but without writing anything.
#pragma once

#include <stdint.h>

// Says on standard output whether the installer is whole; returns the
// exit code: 0 whole, 1 damaged or unreadable.
int CheckOwnPayload(const uint8_t* package);
