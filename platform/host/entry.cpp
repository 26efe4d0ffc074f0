// The host installer's entry point: without arguments it runs as on DOS,
// where arguments are ignored; options are the host's own (options/).
#include "installer/main_sequence.h"
#include "platform/host/options/options.h"

int main(int argc, char** argv) {
    TakeOptions(argc, argv);
    InstallerMain();
}
