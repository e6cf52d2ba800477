/*
 * Serves an ordinary file as a device, with byte access as the primitive: block calls convert to
 * bytes, call readBytes() or writeBytes() and round the result up to blocks. A transfer seeks
 * first and then reads or writes through the same descriptor, so no other transfer may come
 * between the two steps. The known file size and the block count change together, on the first
 * open and when a write ends past the known end.
 */
#include "FileIODevice.h"

#include "PosixFile.h"

#include <cstring>

using KivaPlatform::PosixFile;

namespace TavexIODevice {

FileIODevice::FileIODevice(const std::string& path, unsigned int blockSize)
    : mPath(path), mFd(-1), mRequestedBlockSize(blockSize), mFileSize(0)
{
}

FileIODevice::~FileIODevice()
{
    FileIODevice::closeDevice();
}

bool FileIODevice::openDevice()
{
    const bool wasOpen = isOpened();
    // The base open comes first so that closeDevice() on the failure path sees a count of 1,
    // closes a descriptor already obtained and brings the count back to 0.
    BaseIODevice::openDevice();
    if (wasOpen)
        return true;

    int error = 0;
    unsigned long long size = 0;
    bool ok = false;
    if (mRequestedBlockSize == 0) {
        error = PosixFile::invalidArgument();
    } else {
        mFd = PosixFile::open(mPath, PosixFile::Access::ReadWrite, error);
        if (mFd < 0 && PosixFile::isAccessRefusal(error))
            mFd = PosixFile::open(mPath, PosixFile::Access::ReadOnly, error);
        ok = mFd >= 0 && PosixFile::size(mFd, size, error);
    }

    if (!ok) {
        FileIODevice::closeDevice();
        PosixFile::printError("open", error);
        return false;
    }

    // Must be set before setFileSize(), which divides by it.
    mBlockSize = mRequestedBlockSize;
    setFileSize(size);
    return true;
}

bool FileIODevice::closeDevice()
{
    // The descriptor goes with the last open. The -1 test covers a first open that failed before
    // getting one.
    if (getOpenCount() == 1 && mFd != -1) {
        PosixFile::close(mFd);
        mFd = -1;
    }
    return BaseIODevice::closeDevice();
}

void FileIODevice::setFileSize(unsigned long long size)
{
    mFileSize = size;
    // With 512-byte blocks, a file of 1000 bytes has (1000 + 511) / 512 = 2 blocks.
    mNbBlocks = mBlockSize == 1 ? size : (size + mBlockSize - 1) / mBlockSize;
}

bool FileIODevice::readBytes(unsigned long long offset, unsigned int length, void* buffer,
                             unsigned int* done)
{
    if (done)
        *done = 0;
    if (!isOpened() || buffer == nullptr)
        return false;
    if (offset >= mFileSize)
        return true;
    if (!PosixFile::seek(mFd, offset))
        return false;
    unsigned int got = 0;
    if (!PosixFile::read(mFd, buffer, length, got))
        return false;
    if (done)
        *done = got;
    return true;
}

bool FileIODevice::writeBytes(unsigned long long offset, unsigned int length, const void* buffer,
                              unsigned int* done)
{
    if (done)
        *done = 0;
    if (!isOpened() || buffer == nullptr)
        return false;
    if (!PosixFile::seek(mFd, offset))
        return false;
    unsigned int put = 0;
    const bool ok = PosixFile::write(mFd, buffer, length, put);
    // Whatever reached the file counts for its size, even when the write stopped early.
    if (offset + put > mFileSize)
        setFileSize(offset + put);
    // A write that stopped early leaves *done at 0, though the size above has taken in the bytes
    // that arrived.
    if (!ok)
        return false;
    if (done)
        *done = put;
    return true;
}

bool FileIODevice::readBlocks(unsigned long long block, unsigned int count, void* buffer,
                              unsigned int* done)
{
    if (!isOpened())
        return false;
    const unsigned long long bytes = static_cast<unsigned long long>(count) * mBlockSize;
    // Byte lengths are 32 bits wide: 8388608 blocks of 512 bytes make 4294967296 bytes and are
    // refused rather than cut to 0.
    if (bytes > 0xFFFFFFFFull)
        return false;
    unsigned int got = 0;
    if (!readBytes(block * mBlockSize, static_cast<unsigned int>(bytes), buffer, &got))
        return false;
    // Reading block 1 of a 1000-byte file with 512-byte blocks gets 488 bytes; they count as 1
    // block, and its last 24 bytes are zeroed below.
    const unsigned long long blocks = (static_cast<unsigned long long>(got) + mBlockSize - 1)
                                      / mBlockSize;
    // The file may end inside its last block: the rest of that block reads as zeros, never as
    // whatever the caller's buffer held.
    std::memset(static_cast<unsigned char*>(buffer) + got, 0, blocks * mBlockSize - got);
    if (done)
        *done = static_cast<unsigned int>(blocks);
    return true;
}

bool FileIODevice::writeBlocks(unsigned long long block, unsigned int count, const void* buffer,
                               unsigned int* done)
{
    if (!isOpened())
        return false;
    const unsigned long long bytes = static_cast<unsigned long long>(count) * mBlockSize;
    if (bytes > 0xFFFFFFFFull)
        return false;
    unsigned int put = 0;
    if (!writeBytes(block * mBlockSize, static_cast<unsigned int>(bytes), buffer, &put))
        return false;
    if (done)
        *done = static_cast<unsigned int>((static_cast<unsigned long long>(put) + mBlockSize - 1)
                                          / mBlockSize);
    return true;
}

bool FileIODevice::getBlockSize(unsigned int* size)
{
    return BaseIODevice::getBlockSize(size);
}

bool FileIODevice::createDevice(unsigned long long)
{
    return false;
}

bool FileIODevice::deleteDevice()
{
    if (isOpened())
        closeDevice();
    return false;
}

} // namespace TavexIODevice
