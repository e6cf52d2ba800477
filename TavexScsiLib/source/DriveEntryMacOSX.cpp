/*
 * Returns the registry reference through the backend current at destruction, skipping a 0 handle.
 */
#include "DriveEntryMacOSX.h"

#include "Backend.h"

namespace TavexScsiLib {

DriveEntryMacOSX::~DriveEntryMacOSX()
{
    if (service != 0)
        KivaPlatform::currentBackend()->registry().release(service);
}

} // namespace TavexScsiLib
