// A block device over a drive's vendor area, reached through the maker's vendor commands.
#pragma once

#include "ScsiIODevice.h"

#include "ScsiTavexVendor.h"

namespace TavexIODevice {

class ScsiVendorIODevice : public ScsiIODevice
{
public:
    explicit ScsiVendorIODevice(const TavexSDK::SmartPtr<TavexScsiLib::ScsiTavexVendor>& vendor);
    explicit ScsiVendorIODevice(const TavexScsiLib::spDriveInfo& drive);
    ~ScsiVendorIODevice() override;

    // Every first open reads the standard capacity, switches vendor access on and takes the
    // geometry of the vendor area. Closing leaves vendor access on.
    bool openDevice() override;
    bool closeDevice() override;
    bool readBlocks(unsigned long long block, unsigned int count, void* buffer, unsigned int* done) override;
    bool writeBlocks(unsigned long long block, unsigned int count, const void* buffer, unsigned int* done) override;

protected:
    TavexSDK::SmartPtr<TavexScsiLib::ScsiTavexVendor> mVendor;
};

} // namespace TavexIODevice
