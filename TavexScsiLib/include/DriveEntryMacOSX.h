// A drive or volume entry that holds its object in the device registry.
#pragma once

#include "DriveEntry.h"

#include "Registry.h"

namespace TavexScsiLib {

class DriveEntryMacOSX : public DriveEntry
{
public:
    DriveEntryMacOSX() = default;
    // Releases the one reference the entry holds on its registry object, if any.
    ~DriveEntryMacOSX() override;

    // Retained for this entry; 0 when there is none.
    KivaPlatform::RegistryHandle service = 0;
};

} // namespace TavexScsiLib
