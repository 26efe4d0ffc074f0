// The windows installer's entry point: arguments are ignored, as on DOS.
#include "installer/main_sequence.h"

int main() {
    InstallerMain();
}
