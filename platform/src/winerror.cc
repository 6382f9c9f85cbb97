/*
 * Turns errno values into Windows-style error codes, consulting the file system only for ENOENT.
 */
#include "platform/winerror.h"

#include <cerrno>
#include <sys/stat.h>

namespace platform {

uint32_t WinError(int err, const std::string& path) {
    switch (err) {
    case 0: return 0;
    // ENOENT means either a missing file or a missing directory, so the parent decides: for
    // "/a/b/c", "/a/b" must be an existing directory to give kErrFileNotFound.
    case ENOENT: {
        if (path.empty()) return kErrFileNotFound;
        const auto slash = path.find_last_of('/');
        if (slash == std::string::npos) return kErrFileNotFound;
        struct stat st {};
        // For "/c" the cut would leave an empty string, which stat rejects, so the root is named.
        const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
        return (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? kErrFileNotFound : kErrPathNotFound;
    }
    case ENOTDIR: return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kErrAccessDenied;
    case ENOMEM: return kErrNotEnoughMemory;
    case EXDEV: return kErrNotSameDevice;
    case EBUSY:
    case ETXTBSY: return kErrSharingViolation;
    case EEXIST:
    case ENOTEMPTY: return kErrAlreadyExists;
    case ENOSPC:
    case EDQUOT: return kErrDiskFull;
    case ENAMETOOLONG: return kErrFilenameTooLong;
    case EINVAL: return kErrInvalidName;
    default: return kErrGenFailure;
    }
}

}  // namespace platform
