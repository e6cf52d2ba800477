// Every fault a drive can be told to show, seen from the host's side.
#include "SimCommandTesting.h"

#include <cstring>

namespace {

using namespace SimCommandTesting;

// Four vendor blocks are written from block 2048 while block 2050 is set to fail. Two blocks fit
// ahead of the bad one, so 2 * 512 = 1024 bytes must show up both in the stored image and in the
// logged transfer count.
TEST(SimFaults, WriteErrorAtAVendorBlock)
{
    SimulatorFixture sim(1, SimulatorFixture::smallDrive(4096, 8192));
    sim.setFaults(0, faultsWith([](Sim::SimFaults& f) { f.writeErrorAt = 2050; }));
    SimHost host(sim.backend());
    ASSERT_EQ(host.connect(0), kSuccess);
    // Turns vendor access on first, so that the failure below comes from the fault and not from a
    // locked vendor area.
    ASSERT_EQ(host.send(SimHost::guarded(0xDE, 0x17, kEnableRawMask)).status, kStatusGood);

    std::vector<std::uint8_t> data(4 * 512, 0xAB);
    const HostAnswer failed = host.send(SimHost::rw10(0xDA, 2048, 4), kDirectionToDrive, data.data(), 2048);
    // The driver call itself succeeds. A command the drive rejects is reported only through the
    // status and sense bytes, so both levels have to be checked.
    ASSERT_EQ(failed.result, kSuccess);
    EXPECT_EQ(failed.status, kStatusCheckCondition);
    EXPECT_EQ(failed.senseKey(), kSenseMediumError);
    EXPECT_EQ(failed.asc(), kAscWriteError);
    EXPECT_EQ(failed.sense[0], 0xF0); // information field valid: it names the failing block
    // The block number is stored with its high byte first: 2050 is 0x0802, so bytes 3 to 6 read 00
    // 00 08 02.
    EXPECT_EQ(failed.sense[3] << 24 | failed.sense[4] << 16 | failed.sense[5] << 8 | failed.sense[6], 2050);

    // The blocks before the bad one were written, the bad one and those after were not.
    QByteArray image;
    std::string error;
    // Reads the store directly rather than through the host, so the check doesn't depend on the
    // drive's own read command.
    ASSERT_TRUE(sim.store().readVendor(0, 2048, 4, image, error)) << error;
    EXPECT_EQ(image.left(1024), QByteArray(1024, char(0xAB)));
    EXPECT_EQ(image.mid(1024), QByteArray(1024, '\0'));
    EXPECT_EQ(sim.commands(0).back().transferred, 1024u);

    // Writes that miss the block, and ordinary storage writes at that number, succeed.
    EXPECT_EQ(host.send(SimHost::rw10(0xDA, 2051, 4), kDirectionToDrive, data.data(), 2048).status, kStatusGood);
    EXPECT_EQ(host.send(SimHost::rw10(0x2A, 2050, 1), kDirectionToDrive, data.data(), 512).status, kStatusGood);
    std::uint8_t back[512];
    // The same vendor block can still be read while the fault is set: only writing it fails.
    EXPECT_EQ(host.send(SimHost::rw10(0xD8, 2050, 1), kDirectionFromDrive, back, 512).status, kStatusGood);
}

TEST(SimFaults, DriveVanishesAfterNCommands)
{
    // The second drive is there to show that losing the first leaves its service and volumes
    // alone.
    SimulatorFixture sim(2, SimulatorFixture::smallDrive(4096, 8192));
    sim.setFaults(0, faultsWith([](Sim::SimFaults& f) { f.vanishAfter = 2; }));
    SimHost host(sim.backend());
    ASSERT_EQ(host.connect(0), kSuccess);
    EXPECT_EQ(host.send({0x00, 0, 0, 0, 0, 0}).result, kSuccess);
    EXPECT_EQ(host.send({0x00, 0, 0, 0, 0, 0}).result, kSuccess);
    EXPECT_EQ(host.send({0x00, 0, 0, 0, 0, 0}).result, kErrorNoDevice);
    EXPECT_EQ(host.send({0x00, 0, 0, 0, 0, 0}).result, kErrorNoDevice);
    // The newest log entry is still a command, so the disappearance adds no later entry of another
    // kind.
    EXPECT_EQ(sim.log(0).back().kind, Sim::SimLogEntry::Kind::Command);

    // Gone from the registry and the mount table; the old handle no longer opens.
    std::vector<RegistryHandle> services;
    sim.backend().registry().matchingServices(kDriverClass, services);
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(sim.backend().registry().searchProperty(services[0], "BSD Name", SearchScope::Descendants).text, "disk4");
    // This handle came from the test's own registry search and not from the host's list, so the
    // test releases it.
    sim.backend().registry().release(services[0]);
    std::vector<MountRecord> records;
    sim.backend().fileSystems().mountedFileSystems(records);
    // Three entries remain: the system volume and the two partitions of disk4.
    EXPECT_EQ(records.size(), 3u);
    // The host collected this handle when it was created, before the drive disappeared.
    EXPECT_EQ(host.openOnly(0), kErrorNoDevice);
    EXPECT_FALSE(sim.description().drives[0].present);

    // Cleared, the drive is back with its volumes mounted.
    sim.setFaults(0, {});
    sim.change([](Sim::SimDescription& d) { d.drives[0].present = true; });
    EXPECT_EQ(host.connect(0), kSuccess);
    EXPECT_EQ(host.send({0x00, 0, 0, 0, 0, 0}).status, kStatusGood);
    sim.backend().fileSystems().mountedFileSystems(records);
    // The vector still held three entries, so a count of five also shows that the call replaces
    // its contents instead of appending.
    EXPECT_EQ(records.size(), 5u);
}

TEST(SimFaults, NotReadyRefusesMediumAccess)
{
    SimulatorFixture sim(1, SimulatorFixture::smallDrive(4096, 8192));
    sim.setFaults(0, faultsWith([](Sim::SimFaults& f) { f.notReady = true; }));
    SimHost host(sim.backend());
    ASSERT_EQ(host.connect(0), kSuccess);
    std::uint8_t buffer[512];
    struct Case
    {
        std::vector<std::uint8_t> cdb;
        std::uint8_t direction;
        std::uint32_t length;
    };
    const Case refused[] = {
        {{0x00, 0, 0, 0, 0, 0}, kDirectionNone, 0},
        {{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kDirectionFromDrive, 8},
        {SimHost::rw10(0x28, 0, 1), kDirectionFromDrive, 512},
        {SimHost::rw10(0x2A, 0, 1), kDirectionToDrive, 512},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(int(c.cdb[0]));
        const HostAnswer answer = host.send(c.cdb, c.direction, c.length ? buffer : nullptr, c.length);
        EXPECT_EQ(answer.status, kStatusCheckCondition);
        EXPECT_EQ(answer.senseKey(), kSenseNotReady);
        EXPECT_EQ(answer.asc(), kAscNotReady);
    }
    // INQUIRY describes the device and needs no medium, so it must work while the drive is not
    // ready.
    std::uint8_t inquiry[36];
    EXPECT_EQ(host.send({0x12, 0, 0, 0, 36, 0}, kDirectionFromDrive, inquiry, 36).status, kStatusGood);
}

TEST(SimFaults, VendorAccessRefused)
{
    SimulatorFixture sim(1, SimulatorFixture::smallDrive(4096, 8192));
    sim.setFaults(0, faultsWith([](Sim::SimFaults& f) { f.rawRefused = true; }));
    SimHost host(sim.backend());
    ASSERT_EQ(host.connect(0), kSuccess);
    const HostAnswer on = host.send(SimHost::guarded(0xDE, 0x17, kEnableRawMask));
    EXPECT_EQ(on.status, kStatusCheckCondition);
    EXPECT_EQ(on.senseKey(), kSenseIllegalRequest);
    // Parameter 0x07 differs from the refused 0x17 only in bit 4. The fault blocks switching
    // access on, while this request still succeeds.
    EXPECT_EQ(host.send(SimHost::guarded(0xDE, 0x07, kEnableRawMask)).status, kStatusGood);
    std::uint8_t info[2];
    host.send({0xD3, 0, 0, 0, 0, 0}, kDirectionFromDrive, info, 2);
    EXPECT_EQ(info[1] & 0x01, 0);
    EXPECT_FALSE(sim.description().drives[0].vendorAccess);
}

TEST(SimFaults, InquiryFailsWithCheckCondition)
{
    SimulatorFixture sim(2, SimulatorFixture::smallDrive(4096, 8192));
    // Only the second drive gets the fault; the first answers the same INQUIRY as a control.
    sim.setFaults(1, faultsWith([](Sim::SimFaults& f) { f.inquiryFails = true; }));
    std::uint8_t data[255];
    SimHost host(sim.backend());
    ASSERT_EQ(host.connect(0), kSuccess);
    EXPECT_EQ(host.send({0x12, 0, 0, 0, 0xFF, 0}, kDirectionFromDrive, data, 255).result, kSuccess);
    ASSERT_EQ(host.connect(1), kSuccess);
    const auto refused = host.send({0x12, 0, 0, 0, 0xFF, 0}, kDirectionFromDrive, data, 255);
    EXPECT_EQ(refused.result, kSuccess);
    EXPECT_EQ(refused.status, kStatusCheckCondition);
    EXPECT_EQ(host.send({0x00, 0, 0, 0, 0, 0}).status, kStatusGood);
    // Connecting logs no command, so the first entry is the refused INQUIRY even though TEST UNIT
    // READY followed it.
    EXPECT_EQ(sim.commands(1).front().status, kStatusCheckCondition);
    EXPECT_EQ(sim.commands(1).front().senseKey(), kSenseHardwareError);
}

} // namespace
