#include "PlatformResult.h"

namespace KivaPlatform {

const char* resultText(int result)
{
    switch (result) {
    case kSuccess: return "success";
    case kErrorUnsupported: return "not supported on this platform";
    case kErrorNotFound: return "not found";
    case kErrorBadArgument: return "bad argument";
    case kErrorRefused: return "refused";
    case kErrorNoDevice: return "device gone";
    case kErrorNotPermitted: return "permission denied";
    case kErrorIO: return "input/output error";
    case kErrorBusy: return "busy";
    case kErrorShortTransfer: return "the drive moved fewer bytes than the command carried (a short transfer)";
    }
    return "unknown error";
}

} // namespace KivaPlatform
