// How host failures show to the installer: every errno that a file,
// directory or launch call can give becomes one of DOS's error numbers, in
// one table (dos_errors.cpp), so that a failure report reads as it would on
// DOS.
#pragma once

#include <stdint.h>

#include "platform/failure.h"

// DOS numbers the host layer gives besides those of platform/failure.h.
constexpr uint16_t kErrorBadFormat = 11;      // a file that is no program this machine runs
constexpr uint16_t kErrorNotSameDevice = 17;  // a rename across file systems
constexpr uint16_t kErrorNoMoreEntries = 18;  // a search whose entries the mask all refused
constexpr uint16_t kErrorFileNotOpen = 103;   // an operation on a handle that is not open

// The device codes of a disk failure, added to kErrorDiskBase.
constexpr uint16_t kErrorWriteProtected = kErrorDiskBase + 0;   // a read-only file system
constexpr uint16_t kErrorDriveNotReady = kErrorDiskBase + 2;    // no medium, device gone
constexpr uint16_t kErrorDataError = kErrorDiskBase + 4;        // data found corrupt (CRC)
constexpr uint16_t kErrorGeneralFailure = kErrorDiskBase + 12;  // any other I/O error

// The number for a failure at the named entry itself: a missing entry is a
// missing file (2).
uint16_t DosErrorFor(int hostError);
// The number for a failure on the way to the entry, at one of the
// directories of its path: a missing entry is a missing path (3).
uint16_t DosPathErrorFor(int hostError);
