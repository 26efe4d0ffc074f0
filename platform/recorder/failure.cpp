// The failure report and the end of a recording installer: the report goes
// to standard output as the real installer writes it, and the recording is
// finished first, so that it shows the screen the installer stopped on.
#include "platform/failure.h"

#include <stdio.h>
#include <unistd.h>

#include "platform/recorder/recording.h"
#include "platform/recorder/recording_format.h"

void FailStop(uint16_t number, Place at) {
    FinishRecording(recording_format::kEndedFailed);
    printf("Runtime error %03u at %04X:%04X.\n", number, static_cast<unsigned>(at >> 16),
           static_cast<unsigned>(at & 0xFFFF));
    fflush(stdout);
    _exit(number <= 255 && number != 0 ? number : 255);
}

void EndProgram(uint8_t code) {
    FinishRecording(code == 0 ? recording_format::kEndedWell : recording_format::kEndedFailed);
    _exit(code);
}
