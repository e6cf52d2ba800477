// A block device over a drive's ordinary storage, reached through standard SCSI commands.
#pragma once

#include "BaseIODevice.h"

#include "DriveInfo.h"
#include "ScsiGeneric.h"

#include "smartpointer"

#include <cstdint>
#include <functional>

namespace TavexIODevice {

class ScsiIODevice : public BaseIODevice
{
public:
    // Shares the command object.
    explicit ScsiIODevice(const TavexSDK::SmartPtr<TavexScsiLib::ScsiGeneric>& scsi);
    // Makes a command object of its own for the drive.
    explicit ScsiIODevice(const TavexScsiLib::spDriveInfo& drive);
    ~ScsiIODevice() override;

    // The first open reaches the driver and reads the geometry with READ CAPACITY(10); it fails,
    // leaving the device closed, when the drive cannot be reached, refuses, or reports a block
    // length of 0.
    bool openDevice() override;
    bool closeDevice() override;
    // Moves count blocks, cut at the device's end, in as many commands as the 16-bit block count
    // needs. done receives the blocks moved when the call succeeds.
    bool readBlocks(unsigned long long block, unsigned int count, void* buffer, unsigned int* done) override;
    bool writeBlocks(unsigned long long block, unsigned int count, const void* buffer, unsigned int* done) override;

protected:
    // One command of the block set: lba, blocks, buffer, bytes.
    using BlockCommand = std::function<bool(std::uint32_t, std::uint32_t, unsigned char*, std::uint32_t)>;
    bool transferBlocks(unsigned long long block, unsigned int count, unsigned char* buffer,
                        unsigned int* done, const BlockCommand& command);

    TavexSDK::SmartPtr<TavexScsiLib::ScsiGeneric> mScsi;
};

} // namespace TavexIODevice
