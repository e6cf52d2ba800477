// An ordinary file seen as a block device with a block size chosen by its creator.
#pragma once

#include "BaseIODevice.h"

#include <string>

namespace TavexIODevice {

// The file must exist; it is opened for reading and writing, or for reading only when writing is
// refused by permissions or a read-only file system (writes to such a device then fail). A failed
// open prints "open: <reason>" on standard error. The last block counts even when the file ends
// inside it, and writing past the end grows the file and the device.
class FileIODevice : public BaseIODevice
{
public:
    FileIODevice(const std::string& path, unsigned int blockSize);
    ~FileIODevice() override;

    bool openDevice() override;
    bool closeDevice() override;

    // Block counts are rounded up: a partial last block of the file counts as one block.
    bool readBlocks(unsigned long long block, unsigned int count, void* buffer,
                    unsigned int* done) override;
    bool writeBlocks(unsigned long long block, unsigned int count, const void* buffer,
                     unsigned int* done) override;

    // A read at or past the end of the file returns true with 0 bytes; a read running past the end
    // returns what the file holds.
    bool readBytes(unsigned long long offset, unsigned int length, void* buffer,
                   unsigned int* done) override;
    bool writeBytes(unsigned long long offset, unsigned int length, const void* buffer,
                    unsigned int* done) override;

    bool getBlockSize(unsigned int* size) override;

    // Files are neither created nor removed through a device: both return false. deleteDevice()
    // closes the device once if it is open.
    virtual bool createDevice(unsigned long long size);
    virtual bool deleteDevice();

protected:
    std::string mPath;
    int mFd;
    unsigned int mRequestedBlockSize;
    unsigned long long mFileSize;

private:
    void setFileSize(unsigned long long size);
};

} // namespace TavexIODevice
