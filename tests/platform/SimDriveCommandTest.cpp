// The standard commands as the simulated drive answers them, and how it refuses them.
#include "SimCommandTesting.h"

#include <cstring>

namespace {

using namespace SimCommandTesting;

class SimDriveCommands : public ConnectedDrive
{
protected:
    SimDriveCommands() : ConnectedDrive(SimulatorFixture::smallDrive(1000, 4096)) {}
};

TEST_F(SimDriveCommands, InquiryAnswersTheIdentity)
{
    std::uint8_t data[255];
    // A filler that differs from the zeros in the answer shows which bytes the drive really wrote.
    std::memset(data, 0xEE, sizeof data);
    const HostAnswer answer = host.send({0x12, 0, 0, 0, 0xFF, 0}, kDirectionFromDrive, data, sizeof data);
    ASSERT_EQ(answer.result, kSuccess);
    EXPECT_EQ(answer.status, kStatusGood);
    EXPECT_EQ(answer.sense, (std::array<std::uint8_t, 18>{}));
    EXPECT_EQ(data[0], 0x00);
    EXPECT_EQ(data[1], 0x80); // removable
    // The additional length counts only the bytes after byte 4, so an answer of 96 bytes reports
    // 91.
    EXPECT_EQ(data[4], 96 - 5);
    // The text fields have fixed widths of 8, 16 and 4 characters, padded with spaces and not
    // terminated, hence the explicit lengths.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 8), "Tavex   ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 16), 16), "KIVA drive      ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 32), 4), "1.00");
    const std::uint8_t specific[6] = {'K', 'I', 'V', 'A', 0x01, 0x00};
    EXPECT_EQ(std::memcmp(data + 36, specific, 6), 0);
    EXPECT_EQ(data[42], 0x00);
    EXPECT_EQ(data[95], 0x00);
    EXPECT_EQ(data[96], 0xEE); // the drive has 96 bytes; the rest of the buffer is untouched

    // Connecting in the fixture leaves no entry in the log, so entry 0 is the first command the
    // test itself sent.
    const auto log = sim.commands(0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].cdbLength, 6);
    EXPECT_EQ(log[0].cdb, (std::array<std::uint8_t, 16>{0x12, 0, 0, 0, 0xFF}));
    EXPECT_EQ(log[0].direction, kDirectionFromDrive);
    EXPECT_EQ(log[0].attribute, 2);
    // The length is what the host offered, and transferred is what the drive delivered, so a short
    // answer shows as a difference between the two.
    EXPECT_EQ(log[0].length, 255u);
    EXPECT_EQ(log[0].transferred, 96u);
}

TEST_F(SimDriveCommands, InquiryHonoursTheAllocationLengthAndShortDrives)
{
    std::uint8_t data[255] = {};
    ASSERT_EQ(host.send({0x12, 0, 0, 0, 20, 0}, kDirectionFromDrive, data, sizeof data).result, kSuccess);
    EXPECT_EQ(sim.commands(0).back().transferred, 20u);
    EXPECT_EQ(data[19], 'A'); // the last byte asked for: the fourth of the product
    EXPECT_EQ(data[20], 0x00);

    // The change applies to the next command without a new connection. With 36 bytes the
    // additional length becomes 36 - 5 = 31, and byte 35 is the final '0' of the revision "1.00".
    sim.change([](Sim::SimDescription& d) { d.drives[0].inquiryLength = 36; });
    std::memset(data, 0xEE, sizeof data);
    ASSERT_EQ(host.send({0x12, 0, 0, 0, 0xFF, 0}, kDirectionFromDrive, data, sizeof data).result, kSuccess);
    EXPECT_EQ(data[4], 31);
    EXPECT_EQ(data[35], '0');
    EXPECT_EQ(data[36], 0xEE);
    EXPECT_EQ(sim.commands(0).back().transferred, 36u);
}

TEST_F(SimDriveCommands, ReadCapacityAndTestUnitReady)
{
    EXPECT_EQ(host.send({0x00, 0, 0, 0, 0, 0}).status, kStatusGood);
    std::uint8_t data[8] = {};
    // READ CAPACITY returns the address of the last block, not the number of blocks: 1000 blocks
    // give 999, or 0x03E7, followed by the block size 0x0200, both big-endian.
    const HostAnswer answer = host.send({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kDirectionFromDrive, data, sizeof data);
    EXPECT_EQ(answer.status, kStatusGood);
    const std::uint8_t expected[8] = {0, 0, 0x03, 0xE7, 0, 0, 0x02, 0x00}; // last block 999, 512 bytes
    EXPECT_EQ(std::memcmp(data, expected, 8), 0);
}

TEST_F(SimDriveCommands, ReadAndWriteReachTheStorageImage)
{
    std::vector<std::uint8_t> out(1024);
    // Steps of 7 modulo 256 run through all 256 byte values before repeating, so data shifted by a
    // few bytes would not compare equal.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = std::uint8_t(i * 7 + 3);
    // Blocks 998 and 999 are the last two, so 998 + 2 = 1000 is the furthest a transfer may reach;
    // one block more is refused in the test below.
    EXPECT_EQ(host.send(SimHost::rw10(0x2A, 998, 2), kDirectionToDrive, out.data(), 1024).status, kStatusGood);
    std::vector<std::uint8_t> in(1024);
    EXPECT_EQ(host.send(SimHost::rw10(0x28, 998, 2), kDirectionFromDrive, in.data(), 1024).status, kStatusGood);
    EXPECT_EQ(in, out);

    QByteArray image;
    std::string error;
    // Reading the store directly shows that the write got there and was not merely echoed back by
    // the drive. Block 999 is the second one written, so it matches the buffer from offset 512.
    ASSERT_TRUE(sim.store().readStorage(0, 999, 1, image, error)) << error;
    EXPECT_EQ(std::memcmp(image.constData(), out.data() + 512, 512), 0);

    const auto log = sim.commands(0);
    EXPECT_EQ(log[0].block(), 998u);
    EXPECT_EQ(log[0].count(), 2u);
    EXPECT_EQ(log[0].transferred, 1024u);
}

TEST_F(SimDriveCommands, RefusalsEndInCheckCondition)
{
    std::uint8_t buffer[1024] = {};
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> cdb;
        std::uint8_t direction;
        std::uint32_t length;
        std::uint8_t key;
        std::uint8_t asc;
    };
    // The first two cases lie just outside the 1000 blocks: 999 + 2 = 1001, and block 1000 itself.
    // The short buffer offers 512 bytes where two blocks need 1024. The others break the match
    // between the command and its direction or its CDB length.
    const Case cases[] = {
        {"read past the end", SimHost::rw10(0x28, 999, 2), kDirectionFromDrive, 1024, kSenseIllegalRequest,
         kAscLbaOutOfRange},
        {"write past the end", SimHost::rw10(0x2A, 1000, 1), kDirectionToDrive, 512, kSenseIllegalRequest,
         kAscLbaOutOfRange},
        {"read into a short buffer", SimHost::rw10(0x28, 0, 2), kDirectionFromDrive, 512, kSenseIllegalRequest,
         kAscInvalidFieldInCdb},
        {"write in the wrong direction", SimHost::rw10(0x2A, 0, 1), kDirectionFromDrive, 512, kSenseIllegalRequest,
         kAscInvalidFieldInCdb},
        {"inquiry with a data-out buffer", {0x12, 0, 0, 0, 36, 0}, kDirectionToDrive, 36, kSenseIllegalRequest,
         kAscInvalidFieldInCdb},
        {"READ(10) as a 6-byte CDB", {0x28, 0, 0, 0, 0, 1}, kDirectionFromDrive, 512, kSenseIllegalRequest,
         kAscInvalidFieldInCdb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HostAnswer answer = host.send(c.cdb, c.direction, buffer, c.length);
        // The result says whether the command was delivered, and the status says what the drive
        // made of it. A refusal is therefore a successful delivery with a check condition.
        ASSERT_EQ(answer.result, kSuccess);
        EXPECT_EQ(answer.status, kStatusCheckCondition);
        // The mask removes the top bit, which is a separate validity flag, and leaves the response
        // code 0x70 for current errors in fixed format.
        EXPECT_EQ(answer.sense[0] & 0x7F, 0x70);
        EXPECT_EQ(answer.sense[7], 10);
        EXPECT_EQ(answer.senseKey(), c.key);
        EXPECT_EQ(answer.asc(), c.asc);
    }
    // A registered opcode the drive does not know (WRITE BUFFER).
    ASSERT_EQ(host.connect(0, {0x3B}), kSuccess);
    const HostAnswer unknown = host.send({0x3B, 0, 0, 0, 0, 0, 0, 0, 18, 0}, kDirectionToDrive, buffer, 18);
    // The sense key is the same as for a bad field, so only the additional code tells an unknown
    // command from a malformed one.
    EXPECT_EQ(unknown.senseKey(), kSenseIllegalRequest);
    EXPECT_EQ(unknown.asc(), kAscInvalidOpcode);
}

TEST_F(SimDriveCommands, MediumRemovalAndStartStopAreAcknowledged)
{
    EXPECT_EQ(host.send({0x1E, 0, 0, 0, 0, 0}).status, kStatusGood);
    EXPECT_EQ(host.send({0x1B, 0, 0, 0, 0, 0}).status, kStatusGood);
    // Both commands carry no data, yet they are logged in the order sent, with no transfer
    // direction.
    const auto log = sim.commands(0);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].opcode(), 0x1E);
    EXPECT_EQ(log[1].opcode(), 0x1B);
    EXPECT_EQ(log[1].direction, kDirectionNone);
}

} // namespace
