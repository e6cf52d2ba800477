// The name of a drive or volume as the system knows it.
#pragma once

#include <string>

namespace TavexScsiLib {

class DriveEntry
{
public:
    DriveEntry() = default;
    DriveEntry(const DriveEntry&) = delete;
    DriveEntry& operator=(const DriveEntry&) = delete;
    virtual ~DriveEntry();

    virtual std::string& GetDeviceName();

    std::string deviceName;
};

} // namespace TavexScsiLib
