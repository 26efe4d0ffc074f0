// The host installer's entry point: without arguments it runs as on DOS,
// where arguments are ignored; options are the host's own (options/). Those
// that answer at once (--help, --list, --check) or install without the
// screen (--target) are taken before a start without a terminal would open
// a window for the screen.
#include "installer/main_sequence.h"
#include "platform/host/options/options.h"
#include "platform/host/terminal_window.h"

int main(int argc, char** argv) {
    TakeOptions(argc, argv);
    MoveIntoTerminalWindow(argc, argv);
    InstallerMain();
}
