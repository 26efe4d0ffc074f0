// How Windows failures show to the installer: Windows' own error numbers
// started as DOS's, so most pass as they are; the rest become the DOS
// number that names the same trouble, so that a failure report reads as it
// would on DOS.
#include "platform/windows/windows_files.h"

namespace {

// Windows' own number for a user's disk quota used up, which mingw-w64's
// headers lack.
constexpr DWORD kWindowsDiskQuotaExceeded = 1295;

struct ErrorRow {
    DWORD windowsError;
    uint16_t number;
};

// A full disk is the disk write error the Pascal-era runtime reported for a
// short write; failures of the medium itself are disk errors with the
// device code DOS's critical-error handler used. A file another program
// holds open against us is refused as DOS's sharing rules refuse it.
constexpr ErrorRow kErrorTable[] = {
    {ERROR_INVALID_FUNCTION, kErrorInvalidFunction},
    {ERROR_FILE_NOT_FOUND, kErrorFileNotFound},
    {ERROR_PATH_NOT_FOUND, kErrorPathNotFound},
    {ERROR_TOO_MANY_OPEN_FILES, kErrorTooManyOpenFiles},
    {ERROR_ACCESS_DENIED, kErrorAccessDenied},
    {ERROR_INVALID_HANDLE, kErrorInvalidHandle},
    {ERROR_NOT_ENOUGH_MEMORY, kErrorNotEnoughMemory},
    {ERROR_OUTOFMEMORY, kErrorNotEnoughMemory},
    {ERROR_NO_SYSTEM_RESOURCES, kErrorNotEnoughMemory},
    {ERROR_INVALID_DRIVE, kErrorInvalidDrive},
    {ERROR_NOT_SAME_DEVICE, kErrorNotSameDevice},
    {ERROR_NO_MORE_FILES, kErrorNoMoreEntries},
    {ERROR_WRITE_PROTECT, kErrorWriteProtected},
    {ERROR_NOT_READY, kErrorDriveNotReady},
    {ERROR_CRC, kErrorDataError},
    {ERROR_SEEK, kErrorGeneralFailure},
    {ERROR_SECTOR_NOT_FOUND, kErrorGeneralFailure},
    {ERROR_WRITE_FAULT, kErrorGeneralFailure},
    {ERROR_READ_FAULT, kErrorGeneralFailure},
    {ERROR_GEN_FAILURE, kErrorGeneralFailure},
    {ERROR_IO_DEVICE, kErrorGeneralFailure},
    {ERROR_SHARING_VIOLATION, kErrorAccessDenied},
    {ERROR_LOCK_VIOLATION, kErrorAccessDenied},
    {ERROR_USER_MAPPED_FILE, kErrorAccessDenied},
    {ERROR_DELETE_PENDING, kErrorAccessDenied},
    {ERROR_PRIVILEGE_NOT_HELD, kErrorAccessDenied},
    {ERROR_CANT_ACCESS_FILE, kErrorAccessDenied},
    {ERROR_HANDLE_DISK_FULL, kErrorDiskWrite},
    {ERROR_DISK_FULL, kErrorDiskWrite},
    {kWindowsDiskQuotaExceeded, kErrorDiskWrite},
    {ERROR_FILE_TOO_LARGE, kErrorDiskWrite},
    {ERROR_FILE_EXISTS, kErrorAccessDenied},
    {ERROR_ALREADY_EXISTS, kErrorAccessDenied},
    {ERROR_DIR_NOT_EMPTY, kErrorAccessDenied},
    {ERROR_CURRENT_DIRECTORY, kErrorAccessDenied},
    {ERROR_INVALID_NAME, kErrorPathNotFound},
    {ERROR_BAD_PATHNAME, kErrorPathNotFound},
    {ERROR_DIRECTORY, kErrorPathNotFound},
    {ERROR_FILENAME_EXCED_RANGE, kErrorPathNotFound},
    {ERROR_BUFFER_OVERFLOW, kErrorPathNotFound},
    {ERROR_CANT_RESOLVE_FILENAME, kErrorPathNotFound},
    {ERROR_BAD_NETPATH, kErrorPathNotFound},
    {ERROR_BAD_NET_NAME, kErrorPathNotFound},
    {ERROR_DEV_NOT_EXIST, kErrorDriveNotReady},
    {ERROR_NETNAME_DELETED, kErrorDriveNotReady},
    {ERROR_DEVICE_NOT_CONNECTED, kErrorDriveNotReady},
    {ERROR_NO_MEDIA_IN_DRIVE, kErrorDriveNotReady},
    {ERROR_UNRECOGNIZED_MEDIA, kErrorUnknownMedia},
    {ERROR_FILE_CORRUPT, kErrorDataError},
    {ERROR_DISK_CORRUPT, kErrorDataError},
};

}  // namespace

uint16_t DosErrorFor(DWORD error) {
    for (const ErrorRow& row : kErrorTable) {
        if (row.windowsError == error) return row.number;
    }
    // DOS refuses what it cannot describe otherwise with access denied.
    return kErrorAccessDenied;
}

uint16_t DosPathErrorFor(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND ? kErrorPathNotFound : DosErrorFor(error);
}
