// The failure report and the end of a recording installer: the report goes
// to standard output as the real installer writes it, and the recording is
// finished first, so that it shows the screen the installer stopped on.
#include "platform/failure.h"

#include <stdio.h>
#include <unistd.h>

#include "platform/failure_report.h"
#include "platform/recorder/recording.h"
#include "platform/recorder/recording_format.h"

void FailStop(uint16_t number, Place at) {
    FinishRecording(recording_format::kEndedFailed);
    char report[kFailureReportCapacity + 1];
    size_t n = FormatFailureReport(number, at, report);
    report[n++] = '\n';
    fwrite(report, 1, n, stdout);
    fflush(stdout);
    _exit(number <= 255 && number != 0 ? number : 255);
}

void EndProgram(uint8_t code) {
    FinishRecording(code == 0 ? recording_format::kEndedWell : recording_format::kEndedFailed);
    _exit(code);
}
