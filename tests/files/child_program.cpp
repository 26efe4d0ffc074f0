// A program for the launch tests to start. What it does comes from its
// environment, so that its command line stays as RunProgram made it:
//   QEM_CHILD_OUT    where to write what it saw
//   QEM_CHILD_MODE   "record": its argument count, its arguments and
//                    QEM_CHILD_TOKEN, one a line; exit code 3
//                    "ownpath": OwnProgramPath, then whether that name opens
//                    a file that starts like this program
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/files.h"

int main(int argc, char** argv) {
    const char* out = getenv("QEM_CHILD_OUT");
    const char* mode = getenv("QEM_CHILD_MODE");
    if (out == nullptr || mode == nullptr) return 2;
    FILE* report = fopen(out, "w");
    if (report == nullptr) return 2;
    if (strcmp(mode, "record") == 0) {
        fprintf(report, "%d\n", argc);
        for (int i = 1; i < argc; ++i) fprintf(report, "%s\n", argv[i]);
        const char* token = getenv("QEM_CHILD_TOKEN");
        fprintf(report, "%s\n", token != nullptr ? token : "(none)");
        fclose(report);
        return 3;
    }
    if (strcmp(mode, "ownpath") == 0) {
        ShortString own;
        OwnProgramPath(own);
        FileHandle file;
        BindFile(file, own);
        OpenExisting(file, 1, 0);
        char magic[4];
        ReadBlock(file, magic, 4, 0);
        CloseFile(file, 0);
        fprintf(report, "%s\n%s\n",
                std::string(reinterpret_cast<char*>(own.text), own.length).c_str(),
                memcmp(magic,
                       "\x7f"
                       "ELF",
                       4) == 0
                    ? "opens"
                    : "other");
        fclose(report);
        return 0;
    }
    return 2;
}
