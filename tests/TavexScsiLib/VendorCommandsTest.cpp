/*
 * Runs ScsiCartridge and ScsiTavexVendor against a simulated drive and checks both what they
 * report and which command bytes reached it. A test describes the drive with makeDrives, gets it
 * from discoverDrive, builds the object on it and then reads commands() or log(). Vendor-area
 * calls depend on an access flag held in the object, which EnableRaw and IsRawEnabled change, so
 * the flag must be on before a vendor read, write or capacity query can succeed. A drive that
 * vanishes is arranged with change() once the setup that needs it has run.
 */
#include "SimDrivesTest.h"

#include "ScsiCartridge.h"
#include "ScsiTavexVendor.h"

#include "DriverProtocol.h"
#include "crc8.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace TavexScsiLib;
using KivaTest::SimDrivesTest;
using KivaPlatform::Sim::SimDescription;
using KivaTest::SimLogEntry;
namespace Protocol = KivaPlatform::Protocol;

namespace {

using Cdb = std::vector<std::uint8_t>;


// A guarded CDB as the drive expects it: opcode, parameters, guard, masked parameters, CRC-8.
Cdb guarded(std::uint8_t opcode, std::uint8_t parameters, std::uint8_t masked)
{
    // The masked byte is the parameters XORed with a value that depends on the opcode: 0x17 and
    // 0x2B differ by 0x3C for 0xDE, 0x06 and 0xC5 by 0xC3 for 0xD2. Callers pass it as a literal,
    // so a new case must bring its own matching mask.
    Cdb cdb = {opcode, parameters, 0xA5, masked, 0, 0};
    // The CRC covers the four bytes before it, so they must be final by now. The sixth byte stays
    // zero and is outside the sum.
    cdb[4] = evalCRC(cdb.data(), 4);
    return cdb;
}

class VendorCommands : public SimDrivesTest
{
};

// One call and the exact CDB it must produce. The name becomes the suffix of the test's name, so
// GoogleTest needs it to be unique and free of spaces and punctuation.
struct GuardedCase
{
    const char* name;
    std::function<bool(ScsiCartridge&)> run;
    Cdb cdb;
};

class GuardedCdbs : public SimDrivesTest, public ::testing::WithParamInterface<GuardedCase>
{
};

TEST_P(GuardedCdbs, SentByteForByteAndAcceptedByTheDrive)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    ScsiCartridge scsi(drive);
    EXPECT_TRUE(GetParam().run(scsi));
    const auto sent = commands();
    // The call may cost one command and no more. Stopping here also keeps sent[0] from reading an
    // empty list.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].sentCdb(), GetParam().cdb);
    EXPECT_EQ(sent[0].direction, Protocol::kDirectionNone);
    EXPECT_EQ(sent[0].attribute, 2);
    // A good status shows that the simulated drive accepted the guard bytes, which comparing the
    // CDB alone would not.
    EXPECT_EQ(sent[0].status, Protocol::kStatusGood) << sent[0].describe();
    EXPECT_EQ(sent[0].cdb[4], evalCRC(sent[0].cdb.data(), 4));
}

// The rows pin down the parameter bits. EnableRaw(true) adds 0x10 to 0x07. For SwapCartridge a
// true first argument clears 0x08 and a true second one sets 0x01, so (true, false) gives 0x06 and
// (false, true) gives 0x0F.
INSTANTIATE_TEST_SUITE_P(
    Commands, GuardedCdbs,
    ::testing::Values(
        GuardedCase{"EnableRawOn", [](ScsiCartridge& s) { return s.EnableRaw(true, false); },
                    guarded(0xDE, 0x17, 0x2B)},
        GuardedCase{"EnableRawOff", [](ScsiCartridge& s) { return s.EnableRaw(false, false); },
                    guarded(0xDE, 0x07, 0x3B)},
        GuardedCase{"SwapFirst", [](ScsiCartridge& s) { return s.SwapCartridge(true, false); },
                    guarded(0xD2, 0x06, 0xC5)},
        GuardedCase{"SwapNeither", [](ScsiCartridge& s) { return s.SwapCartridge(false, false); },
                    guarded(0xD2, 0x0E, 0xCD)},
        GuardedCase{"SwapBoth", [](ScsiCartridge& s) { return s.SwapCartridge(true, true); },
                    guarded(0xD2, 0x07, 0xC4)},
        GuardedCase{"SwapSecond", [](ScsiCartridge& s) { return s.SwapCartridge(false, true); },
                    guarded(0xD2, 0x0F, 0xCC)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VendorCommands, VendorAreaIsRefusedWithoutACommandUntilAccessIsKnown)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    ScsiTavexVendor vendor(drive);
    unsigned char data[512];
    unsigned blocks = 9, blockSize = 9;
    EXPECT_FALSE(vendor.ReadV(0, 1, data, 512));
    EXPECT_FALSE(vendor.WriteV(0, 1, data, 512));
    EXPECT_FALSE(vendor.CapacityV(blocks, blockSize));
    EXPECT_EQ(blocks, 9u) << "outputs untouched";
    EXPECT_TRUE(log().empty()) << "not even a connection";
}

TEST_F(VendorCommands, CacheOnlySendsNothingButAllowsTheVendorArea)
{
    // With true as its second argument EnableRaw changes just the object's flag. The drive's own
    // access is therefore on from the start, because CapacityV does go out to the drive
    // afterwards.
    makeDrives(1, {}, [](SimDescription& d) { d.drives[0].vendorAccess = true; });
    const auto drive = discoverDrive();
    ScsiTavexVendor vendor(drive);
    EXPECT_TRUE(vendor.EnableRaw(true, true));
    EXPECT_TRUE(log().empty());
    unsigned blocks = 0, blockSize = 0;
    EXPECT_TRUE(vendor.CapacityV(blocks, blockSize));
    EXPECT_EQ(blocks, 262144u);
    EXPECT_EQ(blockSize, 512u);
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].sentCdb(), (Cdb{0xD5, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sent[0].length, 8u);
}

TEST_F(VendorCommands, SwitchingAccessOffStopsVendorWritesHere)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    ScsiTavexVendor vendor(drive);
    ASSERT_TRUE(vendor.EnableRaw(true, false));
    ASSERT_TRUE(vendor.EnableRaw(false, false));
    // Both switches went to the drive and were logged. Clearing the log leaves just what WriteV
    // might add.
    clearLog();
    unsigned char data[512] = {};
    EXPECT_FALSE(vendor.WriteV(10, 1, data, 512));
    EXPECT_TRUE(log().empty());
}

TEST_F(VendorCommands, RefusedAccessSwitchIsNotASwitch)
{
    makeDrives(1, {}, [](SimDescription& d) { d.drives[0].faults.rawRefused = true; });
    const auto drive = discoverDrive();
    ScsiTavexVendor vendor(drive);
    EXPECT_FALSE(vendor.EnableRaw(true, false));
    EXPECT_FALSE(vendor.RawEnabled());
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    // Two layers report separately: result 0 says the driver carried the command, the check
    // condition says the drive refused it. EnableRaw has to heed the status too, or it would
    // record access the drive did not grant.
    EXPECT_EQ(sent[0].result, 0) << "the driver ran it";
    EXPECT_EQ(sent[0].status, Protocol::kStatusCheckCondition);
    clearLog();
    unsigned char data[512];
    EXPECT_FALSE(vendor.ReadV(0, 1, data, 512));
    EXPECT_TRUE(log().empty());
}

TEST_F(VendorCommands, FailedSwitchOffLeavesAccessAsItWas)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    ScsiTavexVendor vendor(drive);
    ASSERT_TRUE(vendor.EnableRaw(true, false));
    // The drive goes away after access was switched on, so the switch-off cannot be confirmed. The
    // object keeps the last state the drive accepted, which is on.
    change([](SimDescription& d) { d.drives[0].faults.vanishAfter = 0; });
    expectConnectionsLeftOpen(1);
    EXPECT_FALSE(vendor.EnableRaw(false, false));
    EXPECT_TRUE(vendor.RawEnabled());
}

TEST_F(VendorCommands, ReadAndWriteTheVendorArea)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    ScsiTavexVendor vendor(drive);
    ASSERT_TRUE(vendor.EnableRaw(true, false));
    std::vector<unsigned char> written(2048);
    // Mixing in the high byte keeps the 256-byte stretches different: byte 0 is 0, byte 256 is 1,
    // byte 512 is 2. With the plain index the four blocks would be identical and swapped blocks
    // would go unnoticed.
    for (std::size_t i = 0; i < written.size(); ++i)
        written[i] = static_cast<unsigned char>(i ^ (i >> 8));
    ASSERT_TRUE(vendor.WriteV(0x00012345, 4, written.data(), 2048));
    std::vector<unsigned char> read(2048);
    ASSERT_TRUE(vendor.ReadV(0x00012345, 4, read.data(), 2048));
    EXPECT_EQ(read, written);

    // Reading the simulator's store directly bypasses ReadV. A wrong address used alike by WriteV
    // and ReadV would pass the comparison above but not this one.
    QByteArray image;
    std::string error;
    ASSERT_TRUE(store().readVendor(0, 0x12345, 4, image, error)) << error;
    EXPECT_EQ(0, std::memcmp(image.constData(), written.data(), written.size()));

    const auto sent = commands();
    ASSERT_EQ(sent.size(), 3u);
    // Entry 0 is the access switch. Bytes 2 to 5 hold the start block and bytes 7 and 8 the count,
    // high byte first: block 0x12345 becomes 00 01 23 45 and four blocks become 00 04.
    EXPECT_EQ(sent[1].sentCdb(), (Cdb{0xDA, 0, 0x00, 0x01, 0x23, 0x45, 0, 0x00, 0x04, 0}));
    EXPECT_EQ(sent[1].direction, Protocol::kDirectionToDrive);
    EXPECT_EQ(sent[2].sentCdb(), (Cdb{0xD8, 0, 0x00, 0x01, 0x23, 0x45, 0, 0x00, 0x04, 0}));
    EXPECT_EQ(sent[2].direction, Protocol::kDirectionFromDrive);
    EXPECT_EQ(sent[2].length, 2048u);
}

TEST_F(VendorCommands, RefusedVendorWriteIsNotWritten)
{
    makeDrives(1, {}, [](SimDescription& d) { d.drives[0].faults.writeErrorAt = 12; });
    const auto drive = discoverDrive();
    ScsiTavexVendor vendor(drive);
    ASSERT_TRUE(vendor.EnableRaw(true, false));
    std::vector<unsigned char> data(4 * 512, 0x42);
    // Blocks 10 to 13 include the faulty block 12, so the whole call reports failure. The next
    // write covers 13 and 14 and succeeds, which shows that an earlier error does not block the
    // object.
    EXPECT_FALSE(vendor.WriteV(10, 4, data.data(), data.size()));
    EXPECT_TRUE(vendor.WriteV(13, 2, data.data(), 1024));
}

TEST_F(VendorCommands, CountBeyondSixteenBitsIsNeverSent)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    ScsiTavexVendor vendor(drive);
    ASSERT_TRUE(vendor.EnableRaw(true, true));
    unsigned char data[512];
    // The count field is 16 bits wide, so 0x10000 would be cut to 0 in the CDB. The flag was set
    // in the object alone, so the log must stay completely empty.
    EXPECT_FALSE(vendor.ReadV(0, 0x10000, data, 512));
    EXPECT_TRUE(log().empty());
}

TEST_F(VendorCommands, QueryingAccessUpdatesTheObject)
{
    makeDrives(1, {}, [](SimDescription& d) {
        d.drives[0].vendorAccess = true;
        d.drives[0].secondFlag = true;
    });
    const auto drive = discoverDrive();
    ScsiTavexVendor vendor(drive);
    bool enabled = false;
    ASSERT_TRUE(vendor.IsRawEnabled(enabled));
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(vendor.RawEnabled());
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].sentCdb(), (Cdb{0xD3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sent[0].length, 2u);

    // secondFlag stays set while access goes off, so the answer must come from the access state
    // and not from the other flag in the drive.
    change([](SimDescription& d) { d.drives[0].vendorAccess = false; });
    ASSERT_TRUE(vendor.IsRawEnabled(enabled));
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(vendor.RawEnabled());
}

TEST_F(VendorCommands, FailedQueryAnswersOffAndKeepsTheObjectsState)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    ScsiTavexVendor vendor(drive);
    ASSERT_TRUE(vendor.EnableRaw(true, true));
    change([](SimDescription& d) { d.drives[0].faults.vanishAfter = 0; });
    expectConnectionsLeftOpen(1);
    // Starts as true so that the false below proves the failed query wrote it. The output and the
    // object's own flag part ways here: the flag stays on.
    bool enabled = true;
    EXPECT_FALSE(vendor.IsRawEnabled(enabled));
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(vendor.RawEnabled());
}

// The simulated state, then the two answers expected from it. The first is true for cartridge 1,
// and the second is the inverse of secondFlag: cartridge 2 with the flag set gives false and
// false.
struct CartridgeCase
{
    std::uint8_t cartridge;
    bool secondFlag;
    bool first;
    bool second;
};

class CartridgeInfo : public SimDrivesTest, public ::testing::WithParamInterface<CartridgeCase>
{
};

TEST_P(CartridgeInfo, DecodesTheVolumeQuery)
{
    makeDrives(1, {}, [](SimDescription& d) {
        d.drives[0].cartridge = GetParam().cartridge;
        d.drives[0].secondFlag = GetParam().secondFlag;
    });
    const auto drive = discoverDrive();
    ScsiCartridge scsi(drive);
    // Both outputs start at the opposite of the expected answer, so a query that reported success
    // without writing them would fail.
    bool first = !GetParam().first, second = !GetParam().second;
    ASSERT_TRUE(scsi.GetCurrentCartridgeInfo(first, second));
    EXPECT_EQ(first, GetParam().first);
    EXPECT_EQ(second, GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(States, CartridgeInfo,
                         ::testing::Values(CartridgeCase{1, false, true, true}, CartridgeCase{1, true, true, false},
                                           CartridgeCase{2, false, false, true},
                                           CartridgeCase{2, true, false, false}),
                         [](const ::testing::TestParamInfo<CartridgeCase>& info) {
                             // std::to_string turns the uint8_t into an int first, so the name
                             // gets the digit 1 or 2 and not a control character.
                             return "Cartridge" + std::to_string(info.param.cartridge)
                                 + (info.param.secondFlag ? "SecondFlagSet" : "SecondFlagClear");
                         });

TEST_F(VendorCommands, SwapThenQueryRoundTrips)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    ScsiCartridge scsi(drive);
    // The four combinations run on one drive, so a swap starts from the state the one before it
    // left. This shows that both settings are replaced, not merged with the old ones.
    for (const bool first : {false, true}) {
        for (const bool second : {false, true}) {
            ASSERT_TRUE(scsi.SwapCartridge(first, second));
            bool isFirst = !first, isSecond = !second;
            ASSERT_TRUE(scsi.GetCurrentCartridgeInfo(isFirst, isSecond));
            EXPECT_EQ(isFirst, first);
            EXPECT_EQ(isSecond, second);
        }
    }
}

TEST_F(VendorCommands, FailedCartridgeQueryGivesFalseAndTrue)
{
    makeDrives(1, {}, [](SimDescription& d) { d.drives[0].cartridge = 1; });
    const auto drive = discoverDrive();
    change([](SimDescription& d) { d.drives[0].faults.vanishAfter = 0; });
    expectConnectionsLeftOpen(1);
    ScsiCartridge scsi(drive);
    // Both start at the opposite of the failure answer. False and true is also what cartridge 2
    // with a clear flag gives, so a caller can tell a failure from a reading by the return value
    // alone.
    bool first = true, second = false;
    EXPECT_FALSE(scsi.GetCurrentCartridgeInfo(first, second));
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
}

TEST_F(VendorCommands, SwapLeavesVendorAccessAlone)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    ScsiCartridge scsi(drive);
    ASSERT_TRUE(scsi.EnableRaw(true, false));
    ASSERT_TRUE(scsi.SwapCartridge(true, false));
    // A swap must not touch the object's access flag, or vendor calls made after it would be
    // refused without reaching the drive.
    EXPECT_TRUE(scsi.RawEnabled());
}

} // namespace
