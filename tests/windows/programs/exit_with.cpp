// Ends with the exit code its first argument gives, after writing its
// arguments to standard output, one a line: the smallest program that shows
// a run under Wine works end to end.
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) printf("%s\n", argv[i]);
    fflush(stdout);
    return argc > 1 ? atoi(argv[1]) : 0;
}
