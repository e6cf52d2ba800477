/*
 * Serves block transfers from the drive's vendor area, over a command object shared with the base
 * class. Opening switches vendor access on in that object and reads the vendor capacity; reads and
 * writes then go through it and are refused until that flag is set.
 */
#include "ScsiVendorIODevice.h"

#include <cstdint>

namespace TavexIODevice {

using TavexScsiLib::ScsiGeneric;
using TavexScsiLib::ScsiTavexVendor;

ScsiVendorIODevice::ScsiVendorIODevice(const TavexSDK::SmartPtr<ScsiTavexVendor>& vendor)
    : ScsiIODevice(TavexSDK::SmartPtr<ScsiGeneric>(vendor)), mVendor(vendor)
{
}

ScsiVendorIODevice::ScsiVendorIODevice(const TavexScsiLib::spDriveInfo& drive)
    : ScsiVendorIODevice(TavexSDK::SmartPtr<ScsiTavexVendor>(new ScsiTavexVendor(drive)))
{
}

ScsiVendorIODevice::~ScsiVendorIODevice()
{
    // Closes while mVendor still exists; the base destructor could no longer reach this override.
    ScsiVendorIODevice::closeDevice();
}

bool ScsiVendorIODevice::openDevice()
{
    const bool wasOpen = isOpened();
    if (!ScsiIODevice::openDevice())
        return false;
    // A nested open keeps the vendor access and geometry set up by the first one.
    if (wasOpen)
        return true;

    bool opened = false;
    // Order matters: CapacityV is refused until EnableRaw has recorded that access is on.
    if (mVendor && mVendor->EnableRaw(true, false)) {
        std::uint64_t blocks = 0;
        opened = mVendor->CapacityV(blocks, mBlockSize) && mBlockSize != 0;
        mNbBlocks = blocks;
    }
    if (!opened)
        closeDevice();
    return opened;
}

bool ScsiVendorIODevice::closeDevice()
{
    // Tested before the base class closes: with two opens outstanding the vendor connection stays
    // up.
    if (getOpenCount() == 1 && mVendor)
        mVendor->Close();
    return ScsiIODevice::closeDevice();
}

bool ScsiVendorIODevice::readBlocks(unsigned long long block, unsigned int count, void* buffer, unsigned int* done)
{
    return transferBlocks(block, count, static_cast<unsigned char*>(buffer), done,
                          [this](std::uint32_t lba, std::uint32_t blocks, unsigned char* data, std::uint32_t bytes) {
                              return mVendor->ReadV(lba, blocks, data, bytes);
                          });
}

bool ScsiVendorIODevice::writeBlocks(unsigned long long block, unsigned int count, const void* buffer, unsigned int* done)
{
    // The cast only fits the signature shared with reading; WriteV takes the data as const again.
    return transferBlocks(block, count, static_cast<unsigned char*>(const_cast<void*>(buffer)), done,
                          [this](std::uint32_t lba, std::uint32_t blocks, unsigned char* data, std::uint32_t bytes) {
                              return mVendor->WriteV(lba, blocks, data, bytes);
                          });
}

} // namespace TavexIODevice
