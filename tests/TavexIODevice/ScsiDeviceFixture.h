// Block devices over a simulated drive: the fixture the SCSI and vendor device tests share, with
// backends that change one capacity answer. It lives in a named namespace so that every file's
// tests use one fixture class.
#pragma once

#include "ForwardingBackend.h"
#include "SimDrivesTest.h"

#include "ScsiIODevice.h"
#include "ScsiCdb.h"
#include "ScsiVendorIODevice.h"

#include "DriverProtocol.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace ScsiDeviceTesting {

using namespace TavexIODevice;
using TavexScsiLib::ScsiGeneric;
using TavexScsiLib::ScsiTavexVendor;
using TavexScsiLib::spDriveInfo;
using KivaTest::SimDrivesTest;
using KivaPlatform::Sim::SimDescription;
using KivaTest::SimLogEntry;
namespace Protocol = KivaPlatform::Protocol;


inline std::vector<std::uint8_t> opcodesOf(const std::vector<SimLogEntry>& commands)
{
    std::vector<std::uint8_t> opcodes;
    for (const auto& entry : commands)
        opcodes.push_back(entry.opcode());
    return opcodes;
}

inline std::vector<unsigned char> pattern(std::size_t size, unsigned seed)
{
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>((i * 131 + seed) ^ (i >> 9));
    return bytes;
}

// The simulated drives, except that every capacity answer (standard or vendor) reports a block
// length of 0.
class ZeroBlockLength final : public KivaTest::ForwardingBackend
{
public:
    ZeroBlockLength(std::shared_ptr<KivaPlatform::Backend> inner, std::uint8_t opcode)
        : ForwardingBackend(std::move(inner)), mOpcode(opcode)
    {
    }

    int callStructureIStructureO(KivaPlatform::ConnectionHandle connection, std::uint32_t selector,
                                 const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                                 std::size_t& outputSize) override
    {
        const int result =
            ForwardingBackend::callStructureIStructureO(connection, selector, input, inputSize, output, outputSize);
        if (result == 0 && input[Protocol::kCommandCdbOffset] == mOpcode) {
            std::uint64_t address = 0;
            std::memcpy(&address, input + Protocol::kCommandAddressOffset, sizeof address);
            std::memset(reinterpret_cast<unsigned char*>(static_cast<std::uintptr_t>(address)) + 4, 0, 4);
        }
        return result;
    }

private:
    std::uint8_t mOpcode;
};

// The simulated drives, except that the capacity answer of one opcode is replaced whole.
class CapacityAnswer final : public KivaTest::ForwardingBackend
{
public:
    CapacityAnswer(std::shared_ptr<KivaPlatform::Backend> inner, std::uint8_t opcode, std::uint32_t lastBlock,
                   std::uint32_t blockSize)
        : ForwardingBackend(std::move(inner)), mOpcode(opcode), mLastBlock(lastBlock), mBlockSize(blockSize)
    {
    }

    int callStructureIStructureO(KivaPlatform::ConnectionHandle connection, std::uint32_t selector,
                                 const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                                 std::size_t& outputSize) override
    {
        const int result =
            ForwardingBackend::callStructureIStructureO(connection, selector, input, inputSize, output, outputSize);
        if (result == 0 && input[Protocol::kCommandCdbOffset] == mOpcode) {
            std::uint64_t address = 0;
            std::memcpy(&address, input + Protocol::kCommandAddressOffset, sizeof address);
            auto* data = reinterpret_cast<unsigned char*>(static_cast<std::uintptr_t>(address));
            TavexScsiLib::putBigEndian32(data, mLastBlock);
            TavexScsiLib::putBigEndian32(data + 4, mBlockSize);
        }
        return result;
    }

private:
    std::uint8_t mOpcode;
    std::uint32_t mLastBlock;
    std::uint32_t mBlockSize;
};

class ScsiDevice : public SimDrivesTest
{
protected:
    // A drive of 1000 ordinary blocks of 512 bytes and a vendor area of 4096 blocks.
    void makeSmallDrive(const std::function<void(KivaPlatform::Sim::SimDrive&)>& shape = {})
    {
        KivaPlatform::Sim::SimDriveSetup setup;
        setup.storageBlocks = 1000;
        setup.volumes = 0;
        setup.vendorBlocks = 4096;
        setup.partitionFirst = 64;
        setup.partitionLast = 4095;
        makeDrives(1, setup, [&](SimDescription& d) {
            if (shape)
                shape(d.drives[0]);
        });
    }
};

} // namespace ScsiDeviceTesting
