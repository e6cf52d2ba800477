/*
 * Maps block transfers onto Read10() and Write10() calls of a command object. The first open takes
 * the geometry from Capacity(); after that both directions go through transferBlocks(), which
 * checks the request, cuts it to the device and splits it into commands, each sent by the lambda
 * it was given. Byte access is the base's, built on these block calls.
 */
#include "ScsiIODevice.h"

#include "ScsiCdb.h"

#include <algorithm>
#include <limits>

namespace TavexIODevice {

using TavexScsiLib::ScsiGeneric;

ScsiIODevice::ScsiIODevice(const TavexSDK::SmartPtr<ScsiGeneric>& scsi) : mScsi(scsi) {}

ScsiIODevice::ScsiIODevice(const TavexScsiLib::spDriveInfo& drive) : mScsi(new ScsiGeneric(drive)) {}

ScsiIODevice::~ScsiIODevice()
{
    ScsiIODevice::closeDevice();
}

bool ScsiIODevice::openDevice()
{
    const bool wasOpen = isOpened();
    // Counted as open before the driver is reached, so that the closeDevice() below can undo a
    // failed first open.
    BaseIODevice::openDevice();
    if (wasOpen)
        return true;

    bool opened = false;
    if (mScsi && mScsi->Open()) {
        std::uint64_t blocks = 0;
        opened = mScsi->Capacity(blocks, mBlockSize) && mBlockSize != 0;
        mNbBlocks = blocks;
    }
    if (!opened)
        closeDevice();
    return opened;
}

bool ScsiIODevice::closeDevice()
{
    if (getOpenCount() == 1 && mScsi)
        mScsi->Close();
    return BaseIODevice::closeDevice();
}

bool ScsiIODevice::transferBlocks(unsigned long long block, unsigned int count, unsigned char* buffer,
                                  unsigned int* done, const BlockCommand& command)
{
    // A count of 0 is refused, unlike a zero-length byte request, which the base answers with
    // true.
    if (buffer == nullptr || !isOpened() || block >= mNbBlocks || count == 0)
        return false;
    count = static_cast<unsigned int>(std::min<unsigned long long>(count, mNbBlocks - block));

    // The count field is 16 bits and the byte length 32 bits: a longer request goes in pieces.
    const std::uint32_t perCommand = std::min<std::uint32_t>(
        TavexScsiLib::kMaxBlocksPerCommand, std::numeric_limits<std::uint32_t>::max() / mBlockSize);
    // With blocks of 131072 bytes, 4294967295 / 131072 allows at most 32767 per command, so blocks
    // * mBlockSize below cannot overflow.
    for (unsigned int moved = 0; moved < count;) {
        const std::uint32_t blocks = std::min<std::uint32_t>(perCommand, count - moved);
        const auto lba = static_cast<std::uint32_t>(block + moved);
        // A failing command ends the transfer with *done untouched, though earlier pieces may have
        // moved already.
        if (!command(lba, blocks, buffer + static_cast<std::size_t>(moved) * mBlockSize, blocks * mBlockSize))
            return false;
        moved += blocks;
    }
    if (done != nullptr)
        *done = count;
    return true;
}

bool ScsiIODevice::readBlocks(unsigned long long block, unsigned int count, void* buffer, unsigned int* done)
{
    return transferBlocks(block, count, static_cast<unsigned char*>(buffer), done,
                          [this](std::uint32_t lba, std::uint32_t blocks, unsigned char* data, std::uint32_t bytes) {
                              return mScsi->Read10(lba, blocks, data, bytes);
                          });
}

bool ScsiIODevice::writeBlocks(unsigned long long block, unsigned int count, const void* buffer, unsigned int* done)
{
    // BlockCommand takes one non-const pointer type for both directions, hence the const_cast.
    return transferBlocks(block, count, static_cast<unsigned char*>(const_cast<void*>(buffer)), done,
                          [this](std::uint32_t lba, std::uint32_t blocks, unsigned char* data, std::uint32_t bytes) {
                              return mScsi->Write10(lba, blocks, data, bytes);
                          });
}

} // namespace TavexIODevice
