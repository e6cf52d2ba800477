// One writer per drive: an update claims its drive across processes before it ejects anything
// and keeps the claim until the drive is back in its normal state. A claim dies with its process,
// so a crash never leaves a drive claimed.
#pragma once

#include <memory>
#include <string>

namespace KivaPlatform {

// Who a drive is, as discovery knows it.
struct DriveKey
{
    std::string deviceName; // the whole-disk device ("sdb", "disk3"); may be "noname"
    std::string serial;     // may be empty
};

class DriveClaim
{
public:
    virtual ~DriveClaim() = default; // releases the claim

    // Called once the drive's volumes are unmounted, before the first write: also takes the
    // drive's device for exclusive use where the platform has such a thing. False, with a
    // sentence in reason, when another program holds the device.
    virtual bool holdForWriting(std::string& reason) = 0;
};

class DriveClaims
{
public:
    virtual ~DriveClaims() = default;

    // Claims the drive; null with a sentence in reason when it is claimed elsewhere ("being
    // updated by another process (pid 4711)") or the claim cannot be recorded.
    virtual std::unique_ptr<DriveClaim> claim(const DriveKey& drive, std::string& reason) = 0;
};

} // namespace KivaPlatform
