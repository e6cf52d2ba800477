// The list of the maker's drives attached now, with their identity and capacity.
#pragma once

#include "DriveInfo.h"
#include "ScsiGeneric.h"

#include "smartpointer"

#include <list>
#include <string>

namespace TavexScsiLib {

class ScsiDrivesManager
{
public:
    ScsiDrivesManager() = default;
    ScsiDrivesManager(const ScsiDrivesManager&) = delete;
    ScsiDrivesManager& operator=(const ScsiDrivesManager&) = delete;
    ~ScsiDrivesManager();

    // Discovers the drives afresh and asks each for its identity and capacity. The result
    // reflects discovery and the INQUIRY of the last drive only (true with no drive).
    bool Enumerate();

    // The drives whose vendor (and, when given, product) equal the filters byte for byte, at
    // their full padded width; an empty vendor takes every drive.
    std::list<spDriveInfo> GetDrivesList(const std::string& vendor, const std::string& product) const;

    // The command set suited to the drive: the cartridge set for the cartridge base, else the
    // standard one.
    TavexSDK::SmartPtr<ScsiGeneric> CreateScsiGeneric(const spDriveInfo& drive) const;

    // The drive at that position, or an empty pointer.
    spDriveInfo operator[](int index) const;
    int GetNbDrives() const;
    void Clean();

private:
    std::list<spDriveInfo> drives;
};

// Fills vendor, product, vendor-specific bytes and the removable bit from INQUIRY data, with the
// zero bytes of the identification fields (bytes 8 to 35) turned into spaces.
void applyInquiry(DriveInfo& drive, const _InquiryData& data);

} // namespace TavexScsiLib
