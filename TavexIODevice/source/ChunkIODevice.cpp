/*
 * Passes transfers on to a parent device after shifting them by mFirst and cutting them to the
 * window. In block mode, block calls go to the parent's block calls, while byte calls take the
 * base byte engine, which comes back to this class's block calls. In byte mode, block calls turn
 * into byte calls, which go straight to the parent. An open must come first, as it opens the
 * parent and sets the geometry the cut relies on.
 */
#include "ChunkIODevice.h"

#include <algorithm>

namespace TavexIODevice {

ChunkIODevice::ChunkIODevice(const SmartPtr<BaseIODevice>& parent, unsigned long long first,
                             unsigned long long count, bool blockMode)
    : mParent(parent), mFirst(first), mCount(count), mBlockMode(blockMode)
{
}

ChunkIODevice::~ChunkIODevice()
{
    ChunkIODevice::closeDevice();
}

bool ChunkIODevice::openDevice()
{
    if (isOpened())
        return BaseIODevice::openDevice();

    if (!mParent)
        return false;
    if (!mParent->openDevice())
        return false;
    unsigned int parentBlockSize = 0;
    if (!mParent->getBlockSize(&parentBlockSize) || parentBlockSize == 0) {
        // The parent's open is given back here, since the window stays closed and its own
        // closeDevice() would not do it.
        mParent->closeDevice();
        return false;
    }

    BaseIODevice::openDevice();
    mBlockSize = mBlockMode ? parentBlockSize : 1;
    mNbBlocks = mCount;
    return true;
}

bool ChunkIODevice::closeDevice()
{
    // Tested before the base call lowers the count, so that only the last close reaches the
    // parent.
    if (getOpenCount() == 1 && mParent)
        mParent->closeDevice();
    return BaseIODevice::closeDevice();
}

bool ChunkIODevice::clampToWindow(unsigned long long start, unsigned int& length) const
{
    if (!isOpened() || start >= mNbBlocks)
        return false;
    // With start below mNbBlocks the subtraction cannot wrap: in a window of 100 units, 20 from
    // unit 90 become 10.
    length = static_cast<unsigned int>(std::min<unsigned long long>(length, mNbBlocks - start));
    return true;
}

bool ChunkIODevice::readBlocks(unsigned long long block, unsigned int count, void* buffer,
                               unsigned int* done)
{
    if (!mBlockMode)
        return readBytes(block, count, buffer, done);
    if (!clampToWindow(block, count))
        return false;
    return mParent->readBlocks(mFirst + block, count, buffer, done);
}

bool ChunkIODevice::writeBlocks(unsigned long long block, unsigned int count, const void* buffer,
                                unsigned int* done)
{
    if (!mBlockMode)
        return writeBytes(block, count, buffer, done);
    if (!clampToWindow(block, count))
        return false;
    return mParent->writeBlocks(mFirst + block, count, buffer, done);
}

bool ChunkIODevice::readBytes(unsigned long long offset, unsigned int length, void* buffer,
                              unsigned int* done)
{
    if (mBlockMode)
        return BaseIODevice::readBytes(offset, length, buffer, done);
    if (!clampToWindow(offset, length))
        return false;
    return mParent->readBytes(mFirst + offset, length, buffer, done);
}

bool ChunkIODevice::writeBytes(unsigned long long offset, unsigned int length, const void* buffer,
                               unsigned int* done)
{
    if (mBlockMode)
        return BaseIODevice::writeBytes(offset, length, buffer, done);
    if (!clampToWindow(offset, length))
        return false;
    return mParent->writeBytes(mFirst + offset, length, buffer, done);
}

} // namespace TavexIODevice
