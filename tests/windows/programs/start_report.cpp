// Tells how it was started, on standard output: "cwd: " and its current
// directory, and for each handle value given as an argument "handle N: "
// and the path of the file it is open on ("no file" when none), so that a
// test sees where a program it had run started and which of its parent's
// handles it got.
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
    char current[MAX_PATH + 1];
    DWORD n = GetCurrentDirectoryA(MAX_PATH + 1, current);
    printf("cwd: %s\n", n > 0 && n <= MAX_PATH ? current : "?");
    for (int i = 1; i < argc; ++i) {
        HANDLE handle =
            reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(strtoull(argv[i], nullptr, 10)));
        // The value may be a handle of the program's own: what it is open
        // on tells whether it is the parent's.
        char path[MAX_PATH + 1];
        DWORD length = GetFinalPathNameByHandleA(handle, path, MAX_PATH + 1, 0);
        printf("handle %s: %s\n", argv[i], length > 0 && length <= MAX_PATH ? path : "no file");
    }
    fflush(stdout);
    return 0;
}
