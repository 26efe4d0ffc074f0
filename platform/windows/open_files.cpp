// The open files' table. A FileHandle keeps a slot number, not the Windows
// handle itself, so that the platform-neutral record needs no room for a
// pointer, and the direction each file was opened in is known. DOS's own
// handle table has an end too.
#include "platform/windows/windows_files.h"

namespace {

constexpr int kOpenFiles = 16;

struct OpenFile {
    bool used;
    HANDLE handle;
    bool writing;
};

OpenFile gOpen[kOpenFiles];

}  // namespace

bool KeepHandle(FileHandle& file, HANDLE handle, bool writing, uint8_t recordSize) {
    for (int slot = 0; slot < kOpenFiles; ++slot) {
        if (gOpen[slot].used) continue;
        gOpen[slot] = {true, handle, writing};
        file.native = slot;
        file.open = true;
        file.recordSize = recordSize;
        return true;
    }
    return false;
}

HANDLE HandleOf(const FileHandle& file) {
    if (!file.open || file.native < 0 || file.native >= kOpenFiles) return INVALID_HANDLE_VALUE;
    return gOpen[file.native].handle;
}

bool IsWriting(const FileHandle& file) {
    return file.open && file.native >= 0 && file.native < kOpenFiles && gOpen[file.native].writing;
}

void ForgetHandle(FileHandle& file) {
    if (file.native >= 0 && file.native < kOpenFiles) gOpen[file.native].used = false;
    file.open = false;
    file.native = -1;
}
