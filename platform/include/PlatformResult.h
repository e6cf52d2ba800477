// Result codes of the platform seam: 0 is success, anything else a failure.
#pragma once

namespace KivaPlatform {

enum Result : int {
    kSuccess = 0,
    kErrorUnsupported = 1,  // this backend cannot do it (for example no native backend yet)
    kErrorNotFound = 2,     // no such object, path, volume or connection
    kErrorBadArgument = 3,  // a malformed record or size
    kErrorRefused = 4,      // the peer refused (registration, unregistered opcode, ejection)
    kErrorNoDevice = 5,     // the device has gone away
    kErrorNotPermitted = 6, // no access right to the device
    kErrorIO = 7,           // an input/output error below the seam
    kErrorBusy = 8,         // the resource is in use (a volume that cannot be unmounted)
    kErrorShortTransfer = 9, // the command ran but moved fewer bytes than it carried
};

// A short English description of a result, for tools that report it.
const char* resultText(int result);

} // namespace KivaPlatform
