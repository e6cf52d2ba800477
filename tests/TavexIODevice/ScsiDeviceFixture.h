// Block devices over a simulated drive: the fixture the SCSI and vendor device tests share. It lives
// in a named namespace so that every file's tests use one fixture class.
#pragma once

#include "SimDrivesTest.h"

#include "ScsiIODevice.h"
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
