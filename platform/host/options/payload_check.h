// --check: the payload behind the running executable checked against the
// file table's CRC-32s and sizes, as the installer checks it when it
// separates the payload, but without writing anything.
#pragma once

#include <stdint.h>
#include <stdio.h>

// Says on standard output whether the installer is whole; returns the
// exit code: 0 whole, 1 damaged or unreadable.
int CheckOwnPayload(const uint8_t* package);

// Checks the package block as the install does before it believes any of
// it; when it does not hold together, says so ("damaged: ...") on `to` and
// returns 1, else 0.
int ReportDamagedBlock(FILE* to);
