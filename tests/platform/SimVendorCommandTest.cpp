// The vendor commands: vendor access switched by a guarded command checked byte by byte, the
// volume query, the vendor area's capacity, reads and writes, and the cartridge switch.
#include "SimCommandTesting.h"

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using namespace SimCommandTesting;

class SimVendorCommands : public ConnectedDrive
{
protected:
    SimVendorCommands() : ConnectedDrive(SimulatorFixture::smallDrive(Sim::SimDriveSetup().storageBlocks, 8192)) {}

    // Cartridge and flags as the volume query answers them.
    std::pair<int, int> query()
    {
        // Both bytes start as 0xEE, so a byte that the drive did not write cannot pass for an
        // answer of 0 or 1.
        std::uint8_t info[2] = {0xEE, 0xEE};
        const HostAnswer answer = host.send({0xD3, 0, 0, 0, 0, 0}, kDirectionFromDrive, info, 2);
        EXPECT_EQ(answer.status, kStatusGood);
        return {info[0], info[1]};
    }

    // On and off are the same guarded command. The parameters 0x17 and 0x07 differ in bit 0x10
    // alone.
    HostAnswer enableRaw(bool on) { return host.send(SimHost::guarded(0xDE, on ? 0x17 : 0x07, kEnableRawMask)); }
};

TEST_F(SimVendorCommands, VendorAccessOpensTheVendorArea)
{
    EXPECT_EQ(query(), std::make_pair(1, 0));
    std::uint8_t block[512];
    // While access is off the vendor commands act as unknown ones.
    for (const auto& cdb : {std::vector<std::uint8_t>{0xD5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, SimHost::rw10(0xD8, 1, 1)}) {
        // The buffer length follows the command, 8 bytes for the capacity and 512 for one block,
        // so the refusal is due to the opcode and not to a mismatched transfer.
        const HostAnswer locked = host.send(cdb, kDirectionFromDrive, block, cdb[0] == 0xD5 ? 8 : 512);
        EXPECT_EQ(locked.status, kStatusCheckCondition);
        EXPECT_EQ(locked.senseKey(), kSenseIllegalRequest);
        EXPECT_EQ(locked.asc(), kAscInvalidOpcode);
    }
    EXPECT_EQ(host.send(SimHost::rw10(0xDA, 2048, 1), kDirectionToDrive, block, 512).status, kStatusCheckCondition);

    ASSERT_EQ(enableRaw(true).status, kStatusGood);
    EXPECT_EQ(query(), std::make_pair(1, 1));

    std::uint8_t capacity[8] = {};
    ASSERT_EQ(host.send({0xD5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kDirectionFromDrive, capacity, 8).status, kStatusGood);
    // The capacity answer is big-endian: 8191 is 0x1FFF and 512 is 0x0200.
    const std::uint8_t expected[8] = {0, 0, 0x1F, 0xFF, 0, 0, 0x02, 0x00}; // last block 8191, 512 bytes
    EXPECT_EQ(std::memcmp(capacity, expected, 8), 0);

    // Block 1 holds the descriptor: first 2048, last 4095, the signature at 508, little-endian.
    ASSERT_EQ(host.send(SimHost::rw10(0xD8, 1, 1), kDirectionFromDrive, block, 512).status, kStatusGood);
    // The descriptor has the opposite byte order to the capacity answer: 2048 is 0x0800 and is
    // stored as 00 08, 4095 is 0x0FFF and is stored as FF 0F.
    const std::uint8_t first[4] = {0x00, 0x08, 0, 0}, last[4] = {0xFF, 0x0F, 0, 0}, signature[4] = {0, 0, 0x6A, 0xA6};
    EXPECT_EQ(std::memcmp(block, first, 4), 0);
    EXPECT_EQ(std::memcmp(block + 4, last, 4), 0);
    EXPECT_EQ(std::memcmp(block + 508, signature, 4), 0);

    // A write lands in the vendor image and reads back.
    std::vector<std::uint8_t> data(2048);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(i ^ 0x5C);
    // Blocks 4092 to 4095 are the last four of the range given in the descriptor. The store is
    // read directly afterwards, which checks the image without relying on the drive's own read
    // command.
    ASSERT_EQ(host.send(SimHost::rw10(0xDA, 4092, 4), kDirectionToDrive, data.data(), 2048).status, kStatusGood);
    QByteArray image;
    std::string error;
    ASSERT_TRUE(sim.store().readVendor(0, 4092, 4, image, error)) << error;
    EXPECT_EQ(std::memcmp(image.constData(), data.data(), data.size()), 0);
    // Block 8191 is the last one and exists, but a length of two also needs 8192, so the command
    // fails with an address error.
    const HostAnswer past = host.send(SimHost::rw10(0xDA, 8191, 2), kDirectionToDrive, data.data(), 1024);
    EXPECT_EQ(past.asc(), kAscLbaOutOfRange);

    // Switched off again, the vendor commands are refused once more.
    ASSERT_EQ(enableRaw(false).status, kStatusGood);
    EXPECT_EQ(query(), std::make_pair(1, 0));
    EXPECT_EQ(host.send(SimHost::rw10(0xD8, 1, 1), kDirectionFromDrive, block, 512).asc(), kAscInvalidOpcode);
}

// A guarded command has to have its guard, mask, CRC and parameter right at once. Each case spoils
// one of them, for both commands that are guarded this way.
TEST_F(SimVendorCommands, GuardedCommandsAreCheckedByteByByte)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> cdb;
    };
    // Changed after guarded has built the command, so that a single bit of the CRC byte is wrong
    // and the rest is as it should be.
    auto badCrc = SimHost::guarded(0xDE, 0x17, kEnableRawMask);
    badCrc[4] ^= 0x01;
    auto badSwapCrc = SimHost::guarded(0xD2, 0x06, kSwapCartridgeMask);
    badSwapCrc[4] ^= 0x80;
    const Case cases[] = {
        {"enable: wrong guard", SimHost::guarded(0xDE, 0x17, kEnableRawMask, 0xA4)},
        {"enable: the other command's mask", SimHost::guarded(0xDE, 0x17, kSwapCartridgeMask)},
        {"enable: no mask", SimHost::guarded(0xDE, 0x17, 0x00)},
        {"enable: wrong CRC", badCrc},
        {"enable: unknown parameter", SimHost::guarded(0xDE, 0x16, kEnableRawMask)},
        {"swap: wrong guard", SimHost::guarded(0xD2, 0x06, kSwapCartridgeMask, 0x00)},
        {"swap: the other command's mask", SimHost::guarded(0xD2, 0x06, kEnableRawMask)},
        {"swap: wrong CRC", badSwapCrc},
        {"swap: unknown parameter", SimHost::guarded(0xD2, 0x04, kSwapCartridgeMask)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HostAnswer answer = host.send(c.cdb);
        // The call succeeds because the opcode is registered and reaches the drive. It is the
        // drive that answers with check condition, so the refusal is found in status and sense
        // data.
        ASSERT_EQ(answer.result, kSuccess);
        EXPECT_EQ(answer.status, kStatusCheckCondition);
        EXPECT_EQ(answer.senseKey(), kSenseIllegalRequest);
        EXPECT_EQ(answer.asc(), kAscInvalidFieldInCdb);
    }
    // None of them changed the drive.
    EXPECT_EQ(query(), std::make_pair(1, 0));
}

TEST_F(SimVendorCommands, CartridgeSwitchKeepsVendorAccess)
{
    ASSERT_EQ(enableRaw(true).status, kStatusGood);
    // Byte 1: 0x06, plus 0x01 for "second", plus 0x08 when not "first".
    struct Case
    {
        std::uint8_t parameter;
        int cartridge;
        int flags;
    };
    // 0x0E is 0x06 + 0x08 and selects cartridge 2, while 0x07 is 0x06 + 0x01 and keeps cartridge 1
    // but clears flag 0x02. Flag 0x01, vendor access, stays set through all four switches.
    const Case cases[] = {{0x06, 1, 0x03}, {0x0E, 2, 0x03}, {0x07, 1, 0x01}, {0x0F, 2, 0x01}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        ASSERT_EQ(host.send(SimHost::guarded(0xD2, c.parameter, kSwapCartridgeMask)).status, kStatusGood);
        EXPECT_EQ(query(), std::make_pair(c.cartridge, c.flags));
    }
    // The last case, 0x0F, is what remains: cartridge 2 with access still on.
    EXPECT_EQ(sim.description().drives[0].cartridge, 2);
    EXPECT_TRUE(sim.description().drives[0].vendorAccess);
}

TEST_F(SimVendorCommands, QueryAnswersWithinTheBuffer)
{
    // The answer has two bytes and the buffer one. The command still ends well, delivers the
    // cartridge number and records one byte as transferred.
    std::uint8_t one[1] = {0xEE};
    ASSERT_EQ(host.send({0xD3, 0, 0, 0, 0, 0}, kDirectionFromDrive, one, 1).status, kStatusGood);
    EXPECT_EQ(one[0], 1);
    EXPECT_EQ(sim.commands(0).back().transferred, 1u);
}


// A drive given a speed keeps its caller as long as such a drive would: never less (sleeping
// never ends early, so the bound holds on a busy machine). Other commands are not slowed.
TEST(SimVendorSpeed, VendorTransfersTakeAsLongAsTheirRateSays)
{
    SimulatorFixture sim(1, SimulatorFixture::smallPartition(), [](Sim::SimDescription& d) {
        d.drives[0].faults.writeRate = 2'000'000; // 64 KiB: 32.8 ms
        d.drives[0].faults.readRate = 1'000'000;  // 64 KiB: 65.5 ms
    });
    SimHost host(sim.backend());
    ASSERT_EQ(host.connect(0), kSuccess);
    ASSERT_EQ(host.send(SimHost::guarded(0xDE, 0x17, kEnableRawMask)).status, kStatusGood);
    std::vector<std::uint8_t> data(65536, 0x5A);
    struct Case
    {
        const char* name;
        std::uint8_t opcode;
        std::uint8_t direction;
        qint64 atLeastMs;
    } cases[] = {
        {"write", 0xDA, kDirectionToDrive, 32},
        {"read", 0xD8, kDirectionFromDrive, 65},
    };
    for (const Case& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(host.send(SimHost::rw10(c.opcode, 2048, 128), c.direction, data.data(), 65536).status, kStatusGood)
            << c.name;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        EXPECT_GE(took.count(), c.atLeastMs) << c.name;
    }
}

} // namespace
