// A file variable bound to its name: closed, in records of one byte, as
// every target binds one before opening it.
#include "platform/files.h"

void BindFile(FileHandle& file, const ShortString& name) {
    AssignText(file.name, name);
    file.recordSize = 1;
    file.open = false;
    file.native = -1;
}

void BindFile(FileHandle& file, const char* name) {
    AssignText(file.name, name);
    file.recordSize = 1;
    file.open = false;
    file.native = -1;
}
