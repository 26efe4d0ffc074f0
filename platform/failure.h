// The one failure report and the program's end.
#pragma once

#include <stdint.h>

#include "platform/place.h"

// Error numbers that callers and tests rely on. Others of DOS's numbers may
// appear as the platform reports them.
constexpr uint16_t kErrorInvalidFunction = 1;  // what the platform cannot do at all
constexpr uint16_t kErrorFileNotFound = 2;
constexpr uint16_t kErrorPathNotFound = 3;
constexpr uint16_t kErrorTooManyOpenFiles = 4;
constexpr uint16_t kErrorAccessDenied = 5;
constexpr uint16_t kErrorInvalidData = 13;  // a link's text that would lead elsewhere
constexpr uint16_t kErrorInvalidDrive = 15;
constexpr uint16_t kErrorDataCrc = 23;  // data error: bytes that fail their CRC
constexpr uint16_t kErrorReadPastEnd = 100;
constexpr uint16_t kErrorDiskWrite = 101;
constexpr uint16_t kErrorDiskBase = 150;  // plus the device's code

// Writes "Runtime error NNN at SSSS:OOOO." and a line end to standard output
// and ends the program with exit code `number`, cleaning nothing up of the
// installer's own but the archive copy and a file still being made, which
// would be left filling the disk or cut short under their names (the host
// still gives the terminal back first, and then says on standard error in
// words what the number means). DOS erases the archive copy and leaves a
// file being made as it is.
[[noreturn]] void FailStop(uint16_t number, Place at);

// Ends the program with an exit code after giving back the console.
[[noreturn]] void EndProgram(uint8_t code);
