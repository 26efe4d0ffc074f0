// Files told apart by what Windows keeps of them on their handle, so that
// a file opened again by its name can be checked to be the very file the
// installer made there, whatever was put at the name meanwhile.
#include "platform/windows/windows_files.h"

bool IsPlainFile(HANDLE handle, DWORD attributesByName) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        return false;
    }
    constexpr DWORD kNotPlain =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return ((tag.FileAttributes | attributesByName) & kNotPlain) == 0;
}

bool IdentityOf(HANDLE handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION status;
    if (!IsPlainFile(handle, 0) || !GetFileInformationByHandle(handle, &status)) return false;
    identity = {status.dwVolumeSerialNumber, status.nFileIndexHigh, status.nFileIndexLow,
                status.nFileSizeHigh, status.nFileSizeLow};
    return true;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

bool SameFileUnchanged(const FileIdentity& a, const FileIdentity& b) {
    return SameFile(a, b) && a.sizeHigh == b.sizeHigh && a.sizeLow == b.sizeLow;
}
