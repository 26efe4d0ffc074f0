#include "platform/host/dos_errors.h"

#include <errno.h>

namespace {

struct ErrorRow {
    int hostError;
    uint16_t number;
};

// Errors the host can give, in the DOS number that names the same trouble.
// A full disk or quota is the disk write error the Pascal-era runtime
// reported for a short write; failures of the medium itself are disk errors
// with the device code DOS's critical-error handler used.
constexpr ErrorRow kErrorTable[] = {
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {ENAMETOOLONG, kErrorPathNotFound},
    {ELOOP, kErrorPathNotFound},
    {ERANGE, kErrorPathNotFound},  // a current directory longer than the host can tell
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},
    {EEXIST, kErrorAccessDenied},
    {ENOTEMPTY, kErrorAccessDenied},
    {ETXTBSY, kErrorAccessDenied},
    {EBUSY, kErrorAccessDenied},
    {EINVAL, kErrorAccessDenied},
    {EBADF, 6},   // invalid handle
    {ENOMEM, 8},  // insufficient memory
    {ENOEXEC, kErrorBadFormat},
    {EXDEV, kErrorNotSameDevice},
    {ENOSPC, kErrorDiskWrite},
    {EDQUOT, kErrorDiskWrite},
    {EFBIG, kErrorDiskWrite},
    {EROFS, kErrorWriteProtected},
    {ENXIO, kErrorDriveNotReady},
    {ENODEV, kErrorDriveNotReady},
    {ENOMEDIUM, kErrorDriveNotReady},
    {ESTALE, kErrorDriveNotReady},
    {EMEDIUMTYPE, kErrorDiskBase + 7},  // unknown media type
    {EBADMSG, kErrorDataError},         // a checksum that does not match
    {EUCLEAN, kErrorDataError},         // a file system found corrupt
    {EIO, kErrorGeneralFailure},
};

}  // namespace

uint16_t DosErrorFor(int hostError) {
    for (const ErrorRow& row : kErrorTable) {
        if (row.hostError == hostError) return row.number;
    }
    // DOS refuses what it cannot describe otherwise with access denied.
    return kErrorAccessDenied;
}

uint16_t DosPathErrorFor(int hostError) {
    return hostError == ENOENT ? kErrorPathNotFound : DosErrorFor(hostError);
}
