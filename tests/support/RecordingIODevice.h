// An in-memory block device that records every call made on it, for tests of code that drives
// block devices. It clamps requests at its end like a real device and can be told to fail.
#pragma once

#include "BaseIODevice.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace KivaTest {

struct DeviceCall
{
    enum Kind { Open, Close, ReadBlocks, WriteBlocks, ReadBytes, WriteBytes, Destroyed };

    Kind kind;
    // Block calls: block and count as asked. Byte calls: offset and length. Open and close: the
    // open count after the call.
    unsigned long long at = 0;
    unsigned int count = 0;

    bool operator==(const DeviceCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const DeviceCall& call)
{
    static const char* const names[] = {"Open",       "Close",      "ReadBlocks", "WriteBlocks",
                                        "ReadBytes",  "WriteBytes", "Destroyed"};
    return out << names[call.kind] << '(' << call.at << ", " << call.count << ')';
}

using DeviceLog = std::vector<DeviceCall>;

class RecordingIODevice : public TavexIODevice::BaseIODevice
{
public:
    // The log may be shared so that it outlives the device.
    RecordingIODevice(unsigned int blockSize, unsigned long long nbBlocks,
                      std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>())
        : mLog(std::move(log)), mGeometryBlockSize(blockSize), mGeometryBlocks(nbBlocks),
          mData(static_cast<std::size_t>(blockSize * nbBlocks))
    {
    }

    ~RecordingIODevice() override { mLog->push_back({DeviceCall::Destroyed}); }

    bool openDevice() override
    {
        bool ok = true;
        if (isOpened()) {
            BaseIODevice::openDevice();
        } else if (mFailOpen) {
            ok = false;
        } else {
            BaseIODevice::openDevice();
            mBlockSize = mGeometryBlockSize;
            mNbBlocks = mGeometryBlocks;
        }
        mLog->push_back({DeviceCall::Open, getOpenCount()});
        return ok;
    }

    bool closeDevice() override
    {
        const bool result = BaseIODevice::closeDevice();
        mLog->push_back({DeviceCall::Close, getOpenCount()});
        return result;
    }

    bool getBlockSize(unsigned int* size) override
    {
        if (mNoBlockSize) {
            *size = 0;
            return false;
        }
        return BaseIODevice::getBlockSize(size);
    }

    bool readBlocks(unsigned long long block, unsigned int count, void* buffer,
                    unsigned int* done) override
    {
        mLog->push_back({DeviceCall::ReadBlocks, block, count});
        if (!clamp(block, count, buffer, mFailReadAt))
            return false;
        std::memcpy(buffer, mData.data() + block * mGeometryBlockSize,
                    std::size_t(count) * mGeometryBlockSize);
        if (done)
            *done = count;
        return true;
    }

    bool writeBlocks(unsigned long long block, unsigned int count, const void* buffer,
                     unsigned int* done) override
    {
        mLog->push_back({DeviceCall::WriteBlocks, block, count});
        if (!clamp(block, count, buffer, mFailWriteAt))
            return false;
        std::memcpy(mData.data() + block * mGeometryBlockSize, buffer,
                    std::size_t(count) * mGeometryBlockSize);
        if (done)
            *done = count;
        return true;
    }

    bool readBytes(unsigned long long offset, unsigned int length, void* buffer,
                   unsigned int* done) override
    {
        mLog->push_back({DeviceCall::ReadBytes, offset, length});
        return BaseIODevice::readBytes(offset, length, buffer, done);
    }

    bool writeBytes(unsigned long long offset, unsigned int length, const void* buffer,
                    unsigned int* done) override
    {
        mLog->push_back({DeviceCall::WriteBytes, offset, length});
        return BaseIODevice::writeBytes(offset, length, buffer, done);
    }

    // The device's contents, blockSize * nbBlocks bytes.
    std::vector<unsigned char>& data() { return mData; }

    // Fills the contents with a repeating pattern that differs from block to block.
    void fillPattern(unsigned char seed = 1)
    {
        for (std::size_t i = 0; i < mData.size(); ++i)
            mData[i] = static_cast<unsigned char>(seed + i * 7 + i / 251);
    }

    const DeviceLog& log() const { return *mLog; }
    void clearLog() { mLog->clear(); }

    // Only the block calls of the log, in order.
    DeviceLog blockCalls() const
    {
        DeviceLog calls;
        std::copy_if(mLog->begin(), mLog->end(), std::back_inserter(calls), [](const auto& c) {
            return c.kind == DeviceCall::ReadBlocks || c.kind == DeviceCall::WriteBlocks;
        });
        return calls;
    }

    // Block calls whose range covers this block fail.
    void failReadsAt(unsigned long long block) { mFailReadAt = block; }
    void failWritesAt(unsigned long long block) { mFailWriteAt = block; }
    void failOpen(bool fail) { mFailOpen = fail; }
    // getBlockSize fails even while open.
    void withoutBlockSize(bool missing) { mNoBlockSize = missing; }

private:
    bool clamp(unsigned long long block, unsigned int& count, const void* buffer,
               std::optional<unsigned long long> failAt) const
    {
        if (buffer == nullptr || !isOpened() || block >= mGeometryBlocks)
            return false;
        count = static_cast<unsigned int>(
            std::min<unsigned long long>(count, mGeometryBlocks - block));
        return !(failAt && *failAt >= block && *failAt < block + count);
    }

    std::shared_ptr<DeviceLog> mLog;
    unsigned int mGeometryBlockSize;
    unsigned long long mGeometryBlocks;
    std::vector<unsigned char> mData;
    std::optional<unsigned long long> mFailReadAt;
    std::optional<unsigned long long> mFailWriteAt;
    bool mFailOpen = false;
    bool mNoBlockSize = false;
};

} // namespace KivaTest
