// The description of the drives: setups that cannot be laid out, and its JSON read back with care
// (every field, speeds, zero bytes of an identity, numbers out of range).
#include "SimHost.h"
#include "SimulatorFixture.h"

#include "PlatformResult.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using namespace KivaPlatform;
using namespace KivaPlatform::Protocol;
using KivaTest::SimHost;
using KivaTest::SimulatorFixture;

// Changes one setup step by step, so that each refusal has a single cause and an accepted setup
// stands between them.
TEST(SimState, SetupsThatDoNotFitAreRefused)
{
    Sim::SimDescription description;
    std::string error;
    Sim::SimDriveSetup setup;
    // A partition ending at block 133119 needs at least 133120 blocks, far more than the 4096
    // given here. The error must name that last block.
    setup.vendorBlocks = 4096; // the default partition ends at 133119
    EXPECT_FALSE(Sim::describeDrives(1, setup, description, error));
    EXPECT_NE(error.find("133119"), std::string::npos) << error;
    setup.partitionFirst = 1; // would overwrite the descriptor
    // The end moves to 100, well within the 4096 blocks, so only the starting block can cause the
    // next refusal.
    setup.partitionLast = 100;
    EXPECT_FALSE(Sim::describeDrives(1, setup, description, error));
    setup.partitionFirst = 2;
    EXPECT_TRUE(Sim::describeDrives(1, setup, description, error)) << error;
    // Only the volume count differs from the setup just accepted.
    setup.volumes = 65;
    EXPECT_FALSE(Sim::describeDrives(1, setup, description, error));
}

// Fills the second drive with values that are easily lost in conversion, then compares each of
// them after a round trip through JSON.
TEST(SimState, DescriptionSurvivesJson)
{
    Sim::SimDescription description;
    std::string error;
    Sim::SimDriveSetup setup;
    setup.guid = -5;
    ASSERT_TRUE(Sim::describeDrives(2, setup, description, error));
    description.systemVersion = 0x1020;
    description.driver.installed = false;
    description.driver.openRequests = {"/a b/c.pkg"};
    Sim::SimDrive& drive = description.drives[1];
    // The explicit length keeps the three zero bytes; built from the literal alone, the string
    // would end after five characters.
    drive.vendor = std::string("Tavex\0\0\0", 8);
    drive.vendorSpecific = {0, 1, 2, 0xFE, 0xFF, 0};
    drive.faults.writeErrorAt = 0;
    // The largest 32-bit value, which would not survive a signed 32-bit conversion.
    drive.faults.vanishAfter = 4294967295u;
    drive.faults.inquiryFails = true;
    drive.faults.writeRate = 30'000'000;
    drive.faults.readRate = 1;
    // Too large for 32 bits, so the time has to keep its full width in both directions.
    drive.ejectDueMs = 1700000000123;
    drive.partitions[1].mounted = false;

    Sim::SimDescription back;
    ASSERT_TRUE(Sim::fromJson(Sim::toJson(description), back, error)) << error;
    EXPECT_EQ(back.systemVersion, 0x1020u);
    EXPECT_FALSE(back.driver.installed);
    EXPECT_EQ(back.driver.openRequests, description.driver.openRequests);
    const Sim::SimDrive& d = back.drives[1];
    EXPECT_EQ(d.vendor, drive.vendor);
    EXPECT_EQ(d.vendorSpecific, drive.vendorSpecific);
    EXPECT_EQ(d.faults, drive.faults);
    // The first drive got -5, so the second has -4: counting on works for negative numbers too.
    EXPECT_EQ(d.guid, -4); // each drive's GUID counts on from the first
    EXPECT_EQ(d.ejectDueMs, drive.ejectDueMs);
    EXPECT_EQ(d.partitions, drive.partitions);
    EXPECT_EQ(d.bsdName, "disk4");
}

// States written before drives had speeds go as fast as the machine; a speed that is no
// number of bytes per second is damage.
TEST(SimState, DriveSpeedsAreReadWithCare)
{
    Sim::SimDescription description;
    std::string error;
    ASSERT_TRUE(Sim::describeDrives(1, {}, description, error));
    // Starts from JSON the simulator wrote itself, so the rate is the only thing that differs
    // between the cases.
    const QJsonObject written = QJsonDocument::fromJson(Sim::toJson(description)).object();
    struct Case
    {
        const char* name;
        QJsonValue rate; // undefined: the key is left out
        bool accepted;
    } cases[] = {
        {"left out", QJsonValue(QJsonValue::Undefined), true},
        {"zero", 0, true},
        {"negative", -1, false},
        {"a fraction of a byte", 0.5, false},
        {"text", "fast", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject root = written;
        // Qt's JSON arrays and objects are taken out as copies. Each changed level must be put
        // back into its parent, innermost first, or the edit never reaches the root.
        QJsonArray drives = root["drives"].toArray();
        QJsonObject drive = drives[0].toObject();
        QJsonObject faults = drive["faults"].toObject();
        // Removed in every case, so that the undefined one really tests a missing key.
        faults.remove("writeRate");
        if (!c.rate.isUndefined())
            faults["writeRate"] = c.rate;
        drive["faults"] = faults;
        drives[0] = drive;
        root["drives"] = drives;
        Sim::SimDescription back;
        // Cleared so that an earlier case's message can't satisfy the search for the field name.
        error.clear();
        EXPECT_EQ(Sim::fromJson(QJsonDocument(root).toJson(), back, error), c.accepted) << error;
        if (c.accepted)
            EXPECT_EQ(back.drives[0].faults.writeRate, 0u);
        else
            EXPECT_NE(error.find("writeRate"), std::string::npos) << error;
    }
}

TEST(SimState, InquiryKeepsZeroBytesOfTheIdentity)
{
    SimulatorFixture sim(1, {}, [](Sim::SimDescription& d) { d.drives[0].vendor = std::string("Tavex\0\0\0", 8); });
    SimHost host(sim.backend());
    ASSERT_EQ(host.connect(0), kSuccess);
    std::uint8_t data[36] = {};
    ASSERT_EQ(host.send({0x12, 0, 0, 0, 36, 0}, kDirectionFromDrive, data, 36).status, kStatusGood);
    // INQUIRY data holds the vendor in bytes 8 to 15. Both strings are built with a length of 8,
    // because a comparison that stopped at the first zero would miss lost padding.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 8), std::string("Tavex\0\0\0", 8));
}

// Numbers out of their field's range are named as damage, never converted: a far-future ejection
// stays pending instead of wrapping to the past, a count beyond 32 bits is not cut short.
TEST(SimState, NumbersOutOfRangeAreDamage)
{
    Sim::SimDescription description;
    std::string error;
    ASSERT_TRUE(Sim::describeDrives(1, Sim::SimDriveSetup(), description, error));
    // Gives the field a known value, so that the text replacements below have something to find.
    description.drives[0].ejectDueMs = 1700000000123;
    const QByteArray good = Sim::toJson(description);
    struct Case { const char* field; const char* from; const char* to; };
    // The values include fractions, negative numbers and numbers just past a limit: 4294967296 is
    // 2 to the power of 32 and would become 0 if cut to 32 bits, as 256 would in eight.
    const Case cases[] = {
        {"ejectDueMs", "\"ejectDueMs\": 1700000000123", "\"ejectDueMs\": 1e300"},
        {"ejectDueMs", "\"ejectDueMs\": 1700000000123", "\"ejectDueMs\": -1"},
        {"ejectDueMs", "\"ejectDueMs\": 1700000000123", "\"ejectDueMs\": 1.5"},
        {"storageBlocks", "\"storageBlocks\": 131072", "\"storageBlocks\": 4294967296"},
        {"storageBlocks", "\"storageBlocks\": 131072", "\"storageBlocks\": 1.7e136"},
        {"inquiryLength", "\"inquiryLength\": 96", "\"inquiryLength\": -1"},
        {"cartridge", "\"cartridge\": 1", "\"cartridge\": 256"},
        {"systemVersion", "\"systemVersion\": 4160", "\"systemVersion\": -4160"},
    };
    for (const Case& c : cases) {
        QByteArray json = good;
        // Makes sure the replacement has a target; otherwise unchanged, valid JSON would be read
        // and the failure would point to the wrong cause.
        ASSERT_TRUE(json.contains(c.from)) << c.from;
        json.replace(c.from, c.to);
        Sim::SimDescription back;
        error.clear();
        EXPECT_FALSE(Sim::fromJson(json, back, error)) << c.field << " = " << c.to;
        // The message must name the damaged field, which shows that the state was refused for the
        // value changed here.
        EXPECT_NE(error.find(std::string("damaged state: ") + c.field), std::string::npos) << error;
    }
}

} // namespace
