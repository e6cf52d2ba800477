// The block-device base: open counting, the byte engine and the chunked device utilities.
#include "BaseIODevice.h"

#include "failedassertion.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace TavexIODevice {

// An open count of 0 and a null scratch block make up the closed state. mNbBlocks and mBlockSize
// stay 0 until a subclass's openDevice() sets them.
BaseIODevice::BaseIODevice()
    : mNbBlocks(0), mBlockSize(0), mOpened(false), mOneBlockBuffer(nullptr), mOpenCount(0)
{
}

BaseIODevice::~BaseIODevice()
{
    if (!(mOpenCount <= 1))
        TavexSDK::reportFailedAssertion(kBaseIODeviceSource, kOpenCountAssertionLine,
                                        "mOpenCount <= 1");
    // By now the subclass part is gone, so only the base close can run, as the qualified name
    // shows. It frees the scratch block if one open is left and does nothing on a closed device.
    BaseIODevice::closeDevice();
}

bool BaseIODevice::openDevice()
{
    // A nested open must keep the scratch block pointer, or an allocated block would leak.
    if (!mOpened) {
        mOneBlockBuffer = nullptr;
        mOpened = true;
    }
    ++mOpenCount;
    return true;
}

bool BaseIODevice::closeDevice()
{
    // The test keeps an extra close from taking the unsigned count below 0, where it would wrap.
    // Closing a device that was opened twice gives true, then false.
    if (mOpened) {
        --mOpenCount;
        if (mOpenCount == 0) {
            delete[] mOneBlockBuffer;
            mOneBlockBuffer = nullptr;
            mOpened = false;
        }
    }
    return mOpened;
}

// mNbBlocks and mBlockSize keep their last values after a close, so the getters test mOpened and
// answer 0 instead. The result pointer is written unchecked and must not be null.
bool BaseIODevice::getNbBlocks(unsigned long long* count)
{
    *count = mOpened ? mNbBlocks : 0;
    return mOpened;
}

bool BaseIODevice::getBlockSize(unsigned int* size)
{
    *size = mOpened ? mBlockSize : 0;
    return mOpened;
}

bool BaseIODevice::getSize(unsigned long long* size)
{
    *size = mOpened ? mNbBlocks * static_cast<unsigned long long>(mBlockSize) : 0;
    return mOpened;
}

bool BaseIODevice::readBytes(unsigned long long offset, unsigned int length, void* buffer,
                             unsigned int* done)
{
    return readOrWriteBytes(offset, length, buffer, nullptr, done);
}

bool BaseIODevice::writeBytes(unsigned long long offset, unsigned int length, const void* buffer,
                              unsigned int* done)
{
    return readOrWriteBytes(offset, length, nullptr, buffer, done);
}

unsigned char* BaseIODevice::getOneBlockBuffer()
{
    // The size is fixed at the first need and the block then serves until the last close, so the
    // block size must not change while the device is open. A failed allocation gives null, which
    // the callers test.
    if (!mOneBlockBuffer) {
        unsigned int size = 0;
        if (getBlockSize(&size) && size != 0)
            mOneBlockBuffer = new (std::nothrow) unsigned char[size];
    }
    return mOneBlockBuffer;
}

// The range is split into a head up to the next block boundary, a run of whole blocks and a tail;
// a part may be empty. With 512-byte blocks, 2000 bytes at offset 1000 become 24 bytes in block 1,
// 3 whole blocks from block 2 and 440 bytes in block 5. A part runs only if nothing before it
// failed; after a failure moved still holds the bytes of the finished parts.
bool BaseIODevice::readOrWriteBytes(unsigned long long offset, unsigned int length,
                                    void* readBuffer, const void* writeBuffer, unsigned int* done)
{
    // This also catches a null buffer given to readBytes() or writeBytes(), which leaves both
    // pointers null. *done is not touched then.
    if ((readBuffer == nullptr) == (writeBuffer == nullptr))
        return false;

    const bool reading = readBuffer != nullptr;
    auto* in = static_cast<unsigned char*>(readBuffer);
    const auto* out = static_cast<const unsigned char*>(writeBuffer);

    // A closed device (or one that claims a zero block size) moves nothing, and says so.
    unsigned int blockSize = 0;
    if (!getBlockSize(&blockSize) || blockSize == 0) {
        if (done)
            *done = 0;
        return false;
    }

    if (length == 0) {
        if (done)
            *done = 0;
        return true;
    }

    bool ok = true;
    unsigned int moved = 0;

    const unsigned long long within = offset % blockSize;
    if (within != 0) {
        // A short request may end before the boundary: 10 bytes at offset 1000 give a head of 10,
        // not 24, and leave nothing for the later parts.
        const unsigned int head =
            static_cast<unsigned int>(std::min<unsigned long long>(length, blockSize - within));
        const unsigned long long block = offset / blockSize;
        unsigned char* scratch = getOneBlockBuffer();
        unsigned int blocks = 0;
        // A write needs this read too, since the block goes back whole and must keep its bytes
        // outside the range. Without the count test, a read that moved no block would let stale
        // scratch bytes through.
        ok = scratch && readBlocks(block, 1, scratch, &blocks) && blocks == 1;
        if (ok) {
            if (reading) {
                std::memcpy(in, scratch + within, head);
            } else {
                std::memcpy(scratch + within, out, head);
                // Cleared so that the 1 left by the read cannot pass for the write's count.
                blocks = 0;
                ok = writeBlocks(block, 1, scratch, &blocks) && blocks == 1;
            }
        }
        if (ok) {
            if (reading)
                in += head;
            else
                out += head;
            offset += head;
            length -= head;
            moved += head;
        }
    }

    // Here offset lies on a block boundary whenever length is not 0, because a head that stopped
    // short of the boundary used up the whole request.
    if (ok && length >= blockSize) {
        const unsigned int count = length / blockSize;
        const unsigned long long block = offset / blockSize;
        unsigned int blocks = 0;
        if (reading) {
            // A count above the request would make length wrap in the subtraction below, so it is
            // a failure.
            ok = readBlocks(block, count, in, &blocks) && blocks <= count;
            if (ok && blocks < count) {
                // The device ended inside the request: report what arrived, read no tail.
                length = blocks * blockSize;
            }
        } else {
            ok = writeBlocks(block, count, out, &blocks) && blocks == count;
        }
        if (ok) {
            const unsigned int bytes = blocks * blockSize;
            if (reading)
                in += bytes;
            else
                out += bytes;
            offset += bytes;
            length -= bytes;
            moved += bytes;
        }
    }

    if (ok && length > 0) {
        const unsigned long long block = offset / blockSize;
        unsigned char* scratch = getOneBlockBuffer();
        unsigned int blocks = 0;
        ok = scratch && readBlocks(block, 1, scratch, &blocks) && blocks == 1;
        if (ok) {
            if (reading) {
                std::memcpy(in, scratch, length);
            } else {
                std::memcpy(scratch, out, length);
                blocks = 0;
                ok = writeBlocks(block, 1, scratch, &blocks) && blocks == 1;
            }
        }
        if (ok)
            moved += length;
    }

    if (done)
        *done = moved;
    return ok;
}

namespace {

constexpr unsigned long long kChunkSize = 65536;

void report(statusObject* status, unsigned long long done, unsigned long long total)
{
    if (status)
        status->reportProgress(done, total);
}

bool clear(const SmartPtr<BaseIODevice>& device, unsigned long long offset,
           unsigned long long length, statusObject* status)
{
    unsigned long long size = 0;
    if (!device->getSize(&size))
        return false;
    if (size == 0)
        return true;
    if (length == 0)
        length = size;
    // Comparing by subtraction avoids the wrap that offset + length could have. A length of 0 has
    // become the full size by now, so it passes only with offset 0.
    if (offset >= size || size - offset < length)
        return false;

    std::unique_ptr<unsigned char[]> zeros(new (std::nothrow) unsigned char[kChunkSize]);
    if (!zeros)
        return false;
    std::memset(zeros.get(), 0, kChunkSize);

    bool ok = true;
    unsigned long long written = 0;
    while (ok && written < length) {
        const auto chunk = static_cast<unsigned int>(std::min(kChunkSize, length - written));
        ok = device->writeBytes(offset + written, chunk, zeros.get(), nullptr);
        if (ok) {
            written += chunk;
            // Reported after the write, so the last report reaches the total: 150000 bytes give
            // 65536, 131072 and 150000.
            report(status, written, length);
        }
    }
    return ok;
}

int compare(const SmartPtr<BaseIODevice>& first, const SmartPtr<BaseIODevice>& second,
            statusObject* status)
{
    unsigned long long secondSize = 0;
    unsigned long long firstSize = 0;
    if (!second->getSize(&secondSize) || !first->getSize(&firstSize))
        return -1;
    if (firstSize != secondSize)
        return 1;
    const unsigned long long size = firstSize;
    if (size == 0)
        return 0;

    const unsigned long long chunkSize = std::min(kChunkSize, size);
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[2 * chunkSize]);
    if (!buffer)
        return -1;
    unsigned char* const fromSecond = buffer.get();
    unsigned char* const fromFirst = buffer.get() + chunkSize;

    int result = 0;
    unsigned long long position = 0;
    while (position < size && result == 0) {
        // Reported before the chunk is read, so 150000 bytes give 0, 65536 and 131072, never the
        // total.
        report(status, position, size);
        // Taken as failed until both reads deliver the full chunk, so a short read ends the loop
        // with -1 instead of comparing leftover bytes.
        result = -1;
        const auto chunk = static_cast<unsigned int>(std::min(chunkSize, size - position));
        unsigned int gotSecond = 0;
        unsigned int gotFirst = 0;
        if (second->readBytes(position, chunk, fromSecond, &gotSecond) && gotSecond == chunk
            && first->readBytes(position, chunk, fromFirst, &gotFirst) && gotFirst == chunk)
            result = std::memcmp(fromSecond, fromFirst, chunk) == 0 ? 0 : 1;
        position += chunk;
    }
    return result;
}

bool copy(const SmartPtr<BaseIODevice>& destination, const SmartPtr<BaseIODevice>& source,
          statusObject* status)
{
    unsigned long long sourceSize = 0;
    unsigned long long destinationSize = 0;
    if (!source->getSize(&sourceSize) || !destination->getSize(&destinationSize))
        return false;
    if (sourceSize > destinationSize)
        return false;
    if (sourceSize == 0)
        return true;

    const unsigned long long chunkSize = std::min(kChunkSize, sourceSize);
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[chunkSize]);
    if (!buffer)
        return false;

    bool ok = true;
    unsigned long long position = 0;
    while (ok && position < sourceSize) {
        report(status, position, sourceSize);
        const auto chunk = static_cast<unsigned int>(std::min(chunkSize, sourceSize - position));
        unsigned int got = 0;
        unsigned int put = 0;
        // A short read or write counts as a failure. Chunks copied before it stay on the
        // destination.
        ok = source->readBytes(position, chunk, buffer.get(), &got) && got == chunk
             && destination->writeBytes(position, chunk, buffer.get(), &put) && put == chunk;
        position += chunk;
    }
    return ok;
}

} // namespace

// The public overloads differ only in passing the status object's address or null, which report()
// skips.
bool clearDevice(const SmartPtr<BaseIODevice>& device, unsigned long long offset,
                 unsigned long long length, statusObject& status)
{
    return clear(device, offset, length, &status);
}

bool clearDevice(const SmartPtr<BaseIODevice>& device, unsigned long long offset,
                 unsigned long long length)
{
    return clear(device, offset, length, nullptr);
}

int compareIODevice(const SmartPtr<BaseIODevice>& first, const SmartPtr<BaseIODevice>& second,
                    statusObject& status)
{
    return compare(first, second, &status);
}

int compareIODevice(const SmartPtr<BaseIODevice>& first, const SmartPtr<BaseIODevice>& second)
{
    return compare(first, second, nullptr);
}

bool copyIODevice(const SmartPtr<BaseIODevice>& destination, const SmartPtr<BaseIODevice>& source,
                  statusObject& status)
{
    return copy(destination, source, &status);
}

bool copyIODevice(const SmartPtr<BaseIODevice>& destination, const SmartPtr<BaseIODevice>& source)
{
    return copy(destination, source, nullptr);
}

} // namespace TavexIODevice
