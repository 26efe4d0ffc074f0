// The host installer's entry point. Arguments are ignored, as on DOS, but
// for what a start without a terminal takes from them.
#include "installer/main_sequence.h"
#include "platform/host/terminal_window.h"

int main(int argc, char** argv) {
    MoveIntoTerminalWindow(argc, argv);
    InstallerMain();
}
