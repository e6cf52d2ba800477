// Maps a negated errno from the Linux hooks onto the seam's result codes.
#pragma once

#include "PlatformResult.h"

#include <cerrno>

namespace KivaPlatform {

inline int resultFromErrno(int negatedErrno)
{
    switch (-negatedErrno) {
    case 0: return kSuccess;
    case EACCES:
    case EPERM:
    case EROFS: return kErrorNotPermitted;
    case ENOENT: return kErrorNotFound;
    case ENODEV:
    case ENXIO: return kErrorNoDevice;
    case EBUSY: return kErrorBusy;
    case EINVAL: return kErrorBadArgument;
    default: return kErrorIO;
    }
}

} // namespace KivaPlatform
