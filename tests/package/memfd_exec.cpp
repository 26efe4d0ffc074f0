// Starts a program the way the installer starts a file that lacks an
// execute bit: from an anonymous in-memory copy, with the file's own path
// as argv[0]. Usage: memfd_exec PROGRAM
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: memfd_exec PROGRAM\n");
        return 2;
    }
    int file = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (file < 0 || fstat(file, &info) != 0) {
        perror(argv[1]);
        return 1;
    }
    int copy = memfd_create("program", MFD_CLOEXEC);
    off_t offset = 0;
    while (copy >= 0 && offset < info.st_size) {
        if (sendfile(copy, file, &offset, static_cast<size_t>(info.st_size - offset)) <= 0) break;
    }
    char* programArgv[] = {argv[1], nullptr};
    execveat(copy, "", programArgv, environ, AT_EMPTY_PATH);
    perror("execveat");
    return 1;
}
