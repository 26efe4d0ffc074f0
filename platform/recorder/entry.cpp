// The recording installer's entry point: the real installer linked with the recording
// platform. qempack links one with a release's package block, puts it in a
// scratch folder with the payload behind it, and runs it there as
//   INSTALL.RUN RECORDING DESTINATION
// It records the whole install into RECORDING, typing DESTINATION (a name
// below the scratch folder) at the prompt.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "installer/main_sequence.h"
#include "platform/recorder/recorder_files.h"
#include "platform/recorder/recording.h"
#include "platform/terminal/vga_console.h"
#include "platform/terminal/vga_model.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s RECORDING DESTINATION\n", argv[0]);
        return 2;
    }
    char root[PATH_MAX];
    if (!getcwd(root, sizeof root)) {
        perror("recording: the current folder");
        return 3;
    }
    StartFiles(root);
    SetKeyScript(argv[2]);
    // The screen as a DOS prompt leaves it: mode 3, blank, the cursor at
    // the top left.
    ResetVga(ConsoleVga());
    if (!StartRecording(argv[1])) {
        fprintf(stderr, "recording: cannot make %s: %s\n", argv[1], strerror(errno));
        return 3;
    }
    InstallerMain();
}
