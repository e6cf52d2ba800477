/*
 * Checks the standard SCSI commands of ScsiGeneric against a simulated drive: the bytes sent, the
 * data moved, and how answers and refusals become results. A test shapes a drive with makeDrives,
 * discovers it, builds a ScsiGeneric on the record and calls its commands, after which commands()
 * shows what reached the driver. Return values and output arguments are what a caller sees, while
 * LastStatus holds the status and sense of the latest command. Refusals are kept apart by depth:
 * before a connection is opened, in the transport, and by the drive itself.
 */
#include "SimDrivesTest.h"

#include "ScsiGeneric.h"
#include "ScsiNames.h"

#include "DriverProtocol.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

using namespace TavexScsiLib;
using KivaPlatform::Scsi::parseSense;
using KivaTest::SimDrivesTest;
using KivaPlatform::Sim::SimDescription;
using KivaTest::SimLogEntry;
namespace Protocol = KivaPlatform::Protocol;

namespace {

using Cdb = std::vector<std::uint8_t>;


class StandardCommands : public SimDrivesTest
{
};

// run issues one command and returns its success, and the other fields are what the driver must
// have logged for it. cdb lists just the bytes in use, so its size also fixes the expected command
// length.
struct CdbCase
{
    const char* name;
    std::function<bool(ScsiGeneric&)> run;
    Cdb cdb;
    std::uint8_t direction;
    std::uint32_t length;
};

class StandardCdbs : public SimDrivesTest, public ::testing::WithParamInterface<CdbCase>
{
};

// Shared by the read and write cases and sized for the larger one: 0x0102 is 258 blocks, which
// makes 132096 bytes.
unsigned char gBuffer[0x0102 * 512];

TEST_P(StandardCdbs, SentByteForByte)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    ScsiGeneric scsi(drive);
    EXPECT_TRUE(GetParam().run(scsi));
    const auto sent = commands();
    // Exactly one entry, so a retry or a preparatory command would be noticed.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].sentCdb(), GetParam().cdb);
    // The log keeps a fixed-size command field. Bytes past the used length must be zero, so
    // nothing left over goes out with a short command.
    EXPECT_TRUE(std::all_of(sent[0].cdb.begin() + sent[0].cdbLength, sent[0].cdb.end(), [](auto b) { return b == 0; }));
    EXPECT_EQ(sent[0].direction, GetParam().direction);
    EXPECT_EQ(sent[0].length, GetParam().length);
    EXPECT_EQ(sent[0].attribute, 2);
    EXPECT_EQ(sent[0].status, Protocol::kStatusGood);
}

// The ten-byte commands carry the block address in bytes 2 to 5 and the count in bytes 7 and 8,
// high byte first: address 0x1F00 becomes 00 00 1F 00 and 258 blocks become 01 02. The
// TestUnitReady case also demands the ready flag, because that call returns true for a drive that
// is not ready as well.
INSTANTIATE_TEST_SUITE_P(
    Commands, StandardCdbs,
    ::testing::Values(
        CdbCase{"Inquiry", [](ScsiGeneric& s) { _InquiryData d; return s.Inquiry(d); },
                {0x12, 0, 0, 0, 0xFF, 0}, Protocol::kDirectionFromDrive, 255},
        CdbCase{"TestUnitReady", [](ScsiGeneric& s) { bool r = false; return s.TestUnitReady(r) && r; },
                {0x00, 0, 0, 0, 0, 0}, Protocol::kDirectionNone, 0},
        CdbCase{"Capacity", [](ScsiGeneric& s) { unsigned b, z; return s.Capacity(b, z); },
                {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Protocol::kDirectionFromDrive, 8},
        CdbCase{"Read10", [](ScsiGeneric& s) { return s.Read10(0x00010203, 2, gBuffer, 1024); },
                {0x28, 0, 0x00, 0x01, 0x02, 0x03, 0, 0x00, 0x02, 0}, Protocol::kDirectionFromDrive, 1024},
        CdbCase{"Write10", [](ScsiGeneric& s) { return s.Write10(0x00001F00, 0x0102, gBuffer, 0x0102 * 512); },
                {0x2A, 0, 0x00, 0x00, 0x1F, 0x00, 0, 0x01, 0x02, 0}, Protocol::kDirectionToDrive, 0x0102 * 512},
        CdbCase{"AllowMediumRemoval", [](ScsiGeneric& s) { return s.AllowMediumRemoval(); },
                {0x1E, 0, 0, 0, 0, 0}, Protocol::kDirectionNone, 0},
        CdbCase{"StartStop", [](ScsiGeneric& s) { return s.StartStop(); },
                {0x1B, 0, 0, 0, 0, 0}, Protocol::kDirectionNone, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StandardCommands, Read10AddressBytesAreBigEndian)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    ScsiGeneric scsi(drive);
    std::vector<unsigned char> data(1024);
    // Past the end of the drive: refused, but the command went out as built.
    EXPECT_FALSE(scsi.Read10(0x01020304, 2, data.data(), 1024));
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    // Four different address bytes, none of them zero, make a swapped or dropped byte visible. The
    // return value could not show it, as a wrong address may be refused too.
    EXPECT_EQ(sent[0].sentCdb(), (Cdb{0x28, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x02, 0x00}));
    EXPECT_EQ(sent[0].length, 1024u);
}

TEST_F(StandardCommands, ReadAndWriteMoveTheDrivesBlocks)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    ScsiGeneric scsi(drive);
    std::vector<unsigned char> written(1024);
    // Neighbouring bytes differ (3, 10, 17 and so on), so data shifted by a few bytes would not
    // compare equal.
    for (std::size_t i = 0; i < written.size(); ++i)
        written[i] = static_cast<unsigned char>(i * 7 + 3);
    ASSERT_TRUE(scsi.Write10(100, 2, written.data(), 1024));

    QByteArray image;
    std::string error;
    // Reads the blocks from the store without going through a SCSI command. Otherwise a mistake
    // made alike in Write10 and Read10 would cancel out and stay hidden.
    ASSERT_TRUE(store().readStorage(0, 100, 2, image, error)) << error;
    EXPECT_EQ(0, std::memcmp(image.constData(), written.data(), written.size()));

    std::vector<unsigned char> read(1024);
    ASSERT_TRUE(scsi.Read10(100, 2, read.data(), 1024));
    EXPECT_EQ(read, written);
}

TEST_F(StandardCommands, InquiryOfAShortAnswerLeavesTheRestZero)
{
    makeDrives(1, {}, [](SimDescription& d) { d.drives[0].inquiryLength = 36; });
    const auto drive = discoverDrive();
    ScsiGeneric scsi(drive);
    _InquiryData data;
    // Makes untouched bytes recognizable. The drive sends 36 bytes, yet bytes 36 to 254 must read
    // zero afterwards, so the caller's old contents may not survive behind a short answer.
    std::memset(data.bytes, 0xEE, sizeof data.bytes);
    ASSERT_TRUE(scsi.Inquiry(data));
    // The inquiry data has the vendor in bytes 8 to 15 and the product in bytes 16 to 31, both
    // within the 36 bytes sent.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data.bytes + 8), 8), "Tavex   ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data.bytes + 16), 16), "KIVA drive      ");
    EXPECT_TRUE(std::all_of(data.bytes + 36, data.bytes + 255, [](auto b) { return b == 0; }));
}

struct CapacityCase
{
    std::uint32_t blocks;
    std::uint32_t blockSize;
};

class CapacityDecoding : public SimDrivesTest, public ::testing::WithParamInterface<CapacityCase>
{
};

// A drive answers with the address of its last block, not with a count. For 1000 blocks it sends
// 999 and Capacity adds one, and for a single block it sends 0, which must come out as 1 and not
// as an empty drive.
TEST_P(CapacityDecoding, CountIsLastAddressPlusOne)
{
    makeDrives(1, {}, [](SimDescription& d) {
        d.drives[0].storageBlocks = GetParam().blocks;
        d.drives[0].blockSize = GetParam().blockSize;
        d.drives[0].partitions.clear();
    });
    const auto drive = discoverDrive();
    ScsiGeneric scsi(drive);
    unsigned blocks = 1, blockSize = 1;
    ASSERT_TRUE(scsi.Capacity(blocks, blockSize));
    EXPECT_EQ(blocks, GetParam().blocks);
    EXPECT_EQ(blockSize, GetParam().blockSize);
}

INSTANTIATE_TEST_SUITE_P(Geometries, CapacityDecoding,
                         ::testing::Values(CapacityCase{1000, 512}, CapacityCase{65536, 512},
                                           CapacityCase{3, 4096}, CapacityCase{1, 2048}),
                         [](const ::testing::TestParamInfo<CapacityCase>& info) {
                             // Builds names such as 1000BlocksOf512, made of letters and digits
                             // alone because GoogleTest accepts no spaces or punctuation in them.
                             return std::to_string(info.param.blocks) + "BlocksOf" + std::to_string(info.param.blockSize);
                         });

TEST_F(StandardCommands, TestUnitReadyReportsARefusalAsNotReady)
{
    makeDrives(1, {}, [](SimDescription& d) { d.drives[0].faults.notReady = true; });
    const auto drive = discoverDrive();
    ScsiGeneric scsi(drive);
    bool ready = true;
    // The return value says that the drive was asked and answered, and the flag carries the
    // answer. A check condition therefore clears ready without making the call fail.
    EXPECT_TRUE(scsi.TestUnitReady(ready));
    EXPECT_FALSE(ready);
    EXPECT_EQ(scsi.LastStatus().status, Protocol::kStatusCheckCondition);
}

TEST_F(StandardCommands, RefusedCommandsAreNotDone)
{
    makeDrives(1, {}, [](SimDescription& d) { d.drives[0].faults.notReady = true; });
    const auto drive = discoverDrive();
    ScsiGeneric scsi(drive);
    std::vector<unsigned char> data(512, 0x5C);

    // Seven is neither zero nor a plausible answer, so the checks below show that a refused
    // Capacity sets both outputs to zero.
    unsigned blocks = 7, blockSize = 7;
    EXPECT_FALSE(scsi.Capacity(blocks, blockSize));
    EXPECT_EQ(blocks, 0u);
    EXPECT_EQ(blockSize, 0u);
    EXPECT_FALSE(scsi.Read10(0, 1, data.data(), 512));
    EXPECT_FALSE(scsi.Write10(0, 1, data.data(), 512));

    const auto sent = commands();
    // One entry per call: a refusal leads to no retry and to no separate command for the sense
    // data.
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& entry : sent) {
        // Two levels are kept apart: the driver's result of 0 means the command was carried to the
        // drive, and the status tells that the drive refused it.
        EXPECT_EQ(entry.result, 0) << "the driver ran " << entry.describe();
        EXPECT_EQ(entry.status, Protocol::kStatusCheckCondition);
    }
    // Belongs to the write, the last of the three commands.
    const auto sense = parseSense(scsi.LastStatus().sense);
    EXPECT_EQ(sense.key, Protocol::kSenseNotReady);
    EXPECT_EQ(scsi.LastStatusText(), "CHECK CONDITION, NOT READY, LOGICAL UNIT NOT READY (asc 0x04 ascq 0x00)");
}

TEST_F(StandardCommands, WritePastTheEndIsRefused)
{
    makeDrives(1, {}, [](SimDescription& d) {
        d.drives[0].storageBlocks = 1000;
        d.drives[0].partitions.clear();
    });
    const auto drive = discoverDrive();
    ScsiGeneric scsi(drive);
    std::vector<unsigned char> data(1024);
    // The blocks run from 0 to 999. Two blocks from 999 would need block 1000, while two blocks
    // from 998 end exactly on the last one.
    EXPECT_FALSE(scsi.Write10(999, 2, data.data(), 1024));
    EXPECT_EQ(parseSense(scsi.LastStatus().sense).key, Protocol::kSenseIllegalRequest);
    EXPECT_TRUE(scsi.Write10(998, 2, data.data(), 1024));
}

TEST_F(StandardCommands, TransferWithoutLengthIsRefusedByTheTransport)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    ScsiGeneric scsi(drive);
    unsigned char data[512];
    // One block is asked for with a buffer but a length of zero, a pairing the transport rejects.
    // The check looks at commands() and not at the whole log, since a connection is still opened
    // and closed around the attempt.
    EXPECT_FALSE(scsi.Read10(0, 1, data, 0));
    EXPECT_TRUE(commands().empty());
}

TEST_F(StandardCommands, CountBeyondSixteenBitsIsNeverSent)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    ScsiGeneric scsi(drive);
    unsigned char data[512];
    // The count field has two bytes, so 0x10001 would be cut to 1 and, with 512 bytes given, pass
    // for a valid one-block read. 0x10000 would be cut to 0. The empty log shows that the calls
    // stop before a connection is opened.
    EXPECT_FALSE(scsi.Read10(0, 0x10001, data, 512));
    EXPECT_FALSE(scsi.Write10(0, 0x10000, data, 512));
    EXPECT_TRUE(log().empty());
}

} // namespace
