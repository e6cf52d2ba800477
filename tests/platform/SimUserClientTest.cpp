// The driver's user client: registration checking, commands accepted only when registered on
// the connection, malformed records, and the log of it all.
#include "SimHost.h"
#include "SimulatorFixture.h"

#include "PlatformResult.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace KivaPlatform;
using KivaTest::HostAnswer;
using KivaTest::SimHost;
using KivaTest::SimulatorFixture;
using Kind = Sim::SimLogEntry::Kind;
using namespace KivaPlatform::Protocol;

// The record hides the opcode list behind a key and a mask, so equality with the plain list shows
// that the driver undid both. The raw bytes are compared as well, because the log keeps the record
// as sent beside its decoded form.
TEST(SimUserClient, RegistrationIsDecodedAndLogged)
{
    SimulatorFixture sim(1);
    SimHost host(sim.backend());
    const std::vector<std::uint8_t> opcodes{0x2A, 0x28, 0x25, 0x1E, 0x1B, 0x00, 0x12};
    const auto record = SimHost::registration(opcodes, 0x7F);
    ASSERT_EQ(host.openOnly(0), kSuccess);
    ASSERT_EQ(host.registerRecord(record), kSuccess);

    const auto log = sim.log(0);
    // Opening and registering leave one entry apiece, and openOnly registers nothing by itself.
    // The size is asserted first because the checks below index both entries.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].kind, Kind::Open);
    EXPECT_EQ(log[1].kind, Kind::Register);
    EXPECT_EQ(log[1].result, kSuccess);
    EXPECT_EQ(log[1].key, 0x7F);
    EXPECT_EQ(log[1].opcodes, opcodes);
    EXPECT_EQ(log[1].record, std::vector<std::uint8_t>(record.begin(), record.end()));
    EXPECT_EQ(log[1].connection, host.connection());
}

TEST(SimUserClient, BadRegistrationsAreRefused)
{
    // Seven opcodes make a valid list, so each case built from it fails for the one thing its name
    // states.
    const std::vector<std::uint8_t> seven{0x2A, 0x28, 0x25, 0x1E, 0x1B, 0x00, 0x12};
    std::vector<std::uint8_t> thirtyThree(33, 0x12);
    struct Case
    {
        const char* name;
        // 35 bytes: two for the opcode count, one for the key and 32 opcode slots.
        std::array<std::uint8_t, 35> record;
    };
    // Seven opcodes fill bytes 3 to 9, which leaves byte 34 as the last unused slot. Flipping one
    // bit after masking makes that slot decode to 0x01 instead of zero, while count, key and
    // opcodes stay valid.
    auto trailingByte = SimHost::registration(seven);
    trailingByte[34] ^= 0x01;
    const Case cases[] = {
        {"no mask", SimHost::registration(seven, 0x2B, 0x00)},
        {"another mask", SimHost::registration(seven, 0x2B, 0x5B)},
        {"even key", SimHost::registration(seven, 0x2A)},
        {"key zero", SimHost::registration(seven, 0x00)},
        {"33 opcodes", SimHost::registration(thirtyThree)},
        {"unused byte not zero", trailingByte},
    };
    SimulatorFixture sim(1);
    SimHost host(sim.backend());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens the drive again, so no registration from elsewhere could let the INQUIRY
        // below through.
        ASSERT_EQ(host.openOnly(0), kSuccess);
        EXPECT_EQ(host.registerRecord(c.record), kErrorRefused);
        // Nothing was registered: even INQUIRY is refused on this connection.
        EXPECT_EQ(host.send({0x12, 0, 0, 0, 36, 0}).result, kErrorRefused);
    }
    // The boundary cases pass: 32 opcodes, and a key of 127.
    ASSERT_EQ(host.openOnly(0), kSuccess);
    // 32 opcodes fill the record exactly (3 + 32 = 35), and 0x7F is odd as a key has to be.
    // Together with the refused 33 this pins the limit from both sides.
    EXPECT_EQ(host.registerRecord(SimHost::registration(std::vector<std::uint8_t>(32, 0x00), 0x7F)), kSuccess);
    // One byte short of a record. A wrong size is reported as a bad argument, apart from the
    // refusal that a record of the right size with bad contents gets.
    const std::uint8_t wrongSize[34] = {};
    EXPECT_EQ(sim.backend().userClient().callScalarIStructureI(host.connection(), Protocol::kSelectorRegister,
                                                               wrongSize, sizeof wrongSize),
              kErrorBadArgument);
}

// Registration belongs to a connection and not to the drive: two connections to drive 0 hold
// different lists, and neither widens the other.
TEST(SimUserClient, OnlyRegisteredOpcodesRun)
{
    SimulatorFixture sim(1);
    SimHost host(sim.backend());
    ASSERT_EQ(host.connect(0, {0x00}), kSuccess);
    EXPECT_EQ(host.send({0x00, 0, 0, 0, 0, 0}).result, kSuccess);
    std::uint8_t data[36];
    // The refusal arrives as the result of the call itself, not as a SCSI status with sense data,
    // because the command is stopped before the drive answers it.
    const HostAnswer refused = host.send({0x12, 0, 0, 0, 36, 0}, Protocol::kDirectionFromDrive, data, sizeof data);
    EXPECT_EQ(refused.result, kErrorRefused);

    // A second connection registers its own list; the first keeps its own.
    SimHost other(sim.backend());
    ASSERT_EQ(other.connect(0, {0x12}), kSuccess);
    EXPECT_EQ(other.send({0x12, 0, 0, 0, 36, 0}, Protocol::kDirectionFromDrive, data, sizeof data).result, kSuccess);
    EXPECT_EQ(host.send({0x12, 0, 0, 0, 36, 0}, Protocol::kDirectionFromDrive, data, sizeof data).result,
              kErrorRefused);

    // Release forgets the registration.
    EXPECT_EQ(sim.backend().userClient().callScalarIScalarO(host.connection(), Protocol::kSelectorRelease), kSuccess);
    // Opcode 0x00 ran on this same connection at the start of the test, so the refusal can come
    // only from the release in between.
    EXPECT_EQ(host.send({0x00, 0, 0, 0, 0, 0}).result, kErrorRefused);

    const auto commands = sim.commands(0);
    // Refused commands are logged too. The five are 0x00 and the refused 0x12 on the first
    // connection, 0x12 on the second, then the refused 0x12 and the refused 0x00 on the first
    // again. Index 1 is therefore the first refusal.
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(commands[1].opcode(), 0x12);
    EXPECT_EQ(commands[1].result, kErrorRefused);
}

// A record that contradicts itself fails the whole call with a bad argument, whereas an opcode
// that is not registered is refused. The connection is registered first, so that the second reason
// cannot hide the first.
TEST(SimUserClient, MalformedRecordsFailTheCall)
{
    SimulatorFixture sim(1);
    SimHost host(sim.backend());
    ASSERT_EQ(host.connect(0), kSuccess);
    std::uint8_t data[512];
    struct Case
    {
        const char* name;
        std::array<std::uint8_t, 32> record;
    };
    // The length byte is overwritten after the record is built, so the six CDB bytes stay good and
    // the length alone is out of range.
    auto zeroLength = SimHost::commandRecord({0x00, 0, 0, 0, 0, 0}, 0, nullptr, 0);
    zeroLength[Protocol::kCommandCdbLengthOffset] = 0;
    auto longCdb = SimHost::commandRecord({0x00, 0, 0, 0, 0, 0}, 0, nullptr, 0);
    longCdb[Protocol::kCommandCdbLengthOffset] = 17;
    // Direction, buffer and length have to agree: a data phase needs a buffer and a length above
    // zero, and direction 0 needs length 0. The fifth case passes a usable buffer, so the length
    // of 512 is what is wrong there.
    const Case cases[] = {
        {"CDB length 0", zeroLength},
        {"CDB length 17", longCdb},
        {"data phase without buffer", SimHost::commandRecord({0x12, 0, 0, 0, 36, 0}, 1, nullptr, 36)},
        {"data phase of length 0", SimHost::commandRecord({0x12, 0, 0, 0, 36, 0}, 1, data, 0)},
        {"length without data phase", SimHost::commandRecord({0x00, 0, 0, 0, 0, 0}, 0, data, 512)},
        {"unknown direction", SimHost::commandRecord({0x12, 0, 0, 0, 36, 0}, 3, data, 36)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(host.sendRecord(c.record).result, kErrorBadArgument);
    }
    // Record and result sizes, selectors on the wrong call, unknown connections.
    UserClient& client = sim.backend().userClient();
    const auto record = SimHost::commandRecord({0x00, 0, 0, 0, 0, 0}, 0, nullptr, 0);
    std::uint8_t output[36];
    std::size_t small = 35;
    // The assignment inside the argument sets the output size for this call and still passes the
    // variable itself. First the record is too short (28 of 32 bytes) with a full output of 36,
    // then the record is whole and the output one byte short.
    EXPECT_EQ(client.callStructureIStructureO(host.connection(), 2, record.data(), 28, output, small = 36),
              kErrorBadArgument);
    EXPECT_EQ(client.callStructureIStructureO(host.connection(), 2, record.data(), 32, output, small = 35),
              kErrorBadArgument);
    std::size_t size = 36;
    // Sizes and record are right here, so selector 0 is the reason for the failure. Further down
    // selector 2, which belongs to this call, is tried on the scalar call and fails the same way.
    EXPECT_EQ(client.callStructureIStructureO(host.connection(), 0, record.data(), 32, output, size),
              kErrorBadArgument);
    EXPECT_EQ(client.callStructureIStructureO(9999, 2, record.data(), 32, output, size), kErrorNotFound);
    EXPECT_EQ(client.callScalarIScalarO(host.connection(), 2), kErrorBadArgument);
    EXPECT_EQ(client.close(9999), kErrorNotFound);
    // The connection still works after all that.
    EXPECT_EQ(host.send({0x00, 0, 0, 0, 0, 0}).result, kSuccess);
}

TEST(SimUserClient, OpenNeedsTheDriverServiceAndTypeZero)
{
    SimulatorFixture sim(1);
    Registry& registry = sim.backend().registry();
    UserClient& client = sim.backend().userClient();
    std::vector<RegistryHandle> services;
    registry.matchingServices(Protocol::kDriverClass, services);
    ASSERT_EQ(services.size(), 1u);
    // An object below the service exists in the registry but is not the driver, which gives the
    // case between a good service and a handle that names nothing.
    std::vector<RegistryHandle> below;
    registry.descendants(services[0], below);
    ASSERT_FALSE(below.empty());

    ConnectionHandle connection = 0;
    // Three failures with three codes: a wrong type on the right service, a real object that
    // cannot be opened, and an unknown handle.
    EXPECT_EQ(client.open(services[0], 1, connection), kErrorBadArgument);
    EXPECT_EQ(client.open(below[0], 0, connection), kErrorUnsupported);
    EXPECT_EQ(client.open(0x7777, 0, connection), kErrorNoDevice);
    ASSERT_EQ(client.open(services[0], 0, connection), kSuccess);
    // Exactly one connection is counted, so the three failed opens left none behind.
    EXPECT_EQ(sim.backend().openConnections(), 1);
    EXPECT_EQ(client.callScalarIScalarO(connection, Protocol::kSelectorRelease), kSuccess);
    EXPECT_EQ(client.close(connection), kSuccess);
    EXPECT_EQ(sim.backend().openConnections(), 0);
    EXPECT_EQ(client.close(connection), kErrorNotFound);

    const auto log = sim.log(0);
    // The last two entries are read from the end, so the check does not depend on what the failed
    // opens may have logged before them.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 2].kind, Kind::Release);
    EXPECT_EQ(log.back().kind, Kind::Close);
    // Handles handed out by matchingServices and descendants belong to the caller, who has to
    // release each of them.
    for (RegistryHandle object : below)
        registry.release(object);
    registry.release(services[0]);
}

} // namespace

namespace {

// The update writes from a worker thread while the window's thread may still look at the
// registry and the mount table: every write lands and nothing else is disturbed.
TEST(SimUserClient, TwoThreadsAtOnce)
{
    Sim::SimDriveSetup setup;
    setup.vendorBlocks = 8192;
    setup.partitionLast = 4095;
    SimulatorFixture sim(1, setup);
    {
        // The inner scope ends this connection before the threads start. Vendor access stays on
        // without it: the writers never send the enabling command, yet their vendor writes
        // succeed.
        SimHost host(sim.backend());
        ASSERT_EQ(host.connect(0), kSuccess);
        ASSERT_EQ(host.send(SimHost::guarded(0xDE, 0x17, kEnableRawMask)).status, kStatusGood);
    }
    // Each call writes 256 blocks in steps of 8, which makes 32 writes of 4096 bytes. The thread
    // has its own host and its own failure counter, so the two writers share nothing but the
    // backend.
    auto writer = [&](std::uint32_t first, std::uint8_t fill, int& failures) {
        SimHost host(sim.backend());
        std::vector<std::uint8_t> data(8 * 512, fill);
        for (std::uint32_t block = first; block < first + 256; block += 8) {
            // Connecting anew for each write keeps opening, registering and closing going while
            // the other threads use the backend. A failed connect shows up as a failed write just
            // below.
            host.connect(0);
            if (host.send(SimHost::rw10(0xDA, block, 8), kDirectionToDrive, data.data(), 4096).status != kStatusGood)
                ++failures;
            host.disconnect();
        }
    };
    int failuresA = 0, failuresB = 0;
    // The ranges 2048 to 2303 and 3072 to 3327 do not overlap and the fill bytes differ, so a
    // block written to the wrong place would show in the images. std::ref is needed because
    // std::thread copies its arguments.
    std::thread a(writer, 2048, 0xA1, std::ref(failuresA));
    std::thread b(writer, 3072, 0xB2, std::ref(failuresB));
    for (int i = 0; i < 50; ++i) {
        std::vector<RegistryHandle> services;
        sim.backend().registry().matchingServices(kDriverClass, services);
        EXPECT_EQ(services.size(), 1u);
        for (RegistryHandle service : services)
            sim.backend().registry().release(service);
        std::vector<MountRecord> records;
        sim.backend().fileSystems().mountedFileSystems(records);
        EXPECT_EQ(records.size(), 3u);
    }
    // Both joins come before the counters are read, since the threads write them without a lock.
    a.join();
    b.join();
    EXPECT_EQ(failuresA + failuresB, 0);
    QByteArray image;
    std::string error;
    ASSERT_TRUE(sim.store().readVendor(0, 2048, 256, image, error)) << error;
    EXPECT_EQ(image, QByteArray(256 * 512, char(0xA1)));
    ASSERT_TRUE(sim.store().readVendor(0, 3072, 256, image, error)) << error;
    EXPECT_EQ(image, QByteArray(256 * 512, char(0xB2)));
    EXPECT_EQ(sim.backend().openConnections(), 0);
    EXPECT_EQ(sim.backend().outstandingHandles(), 0);
    // One command enabled vendor access and two writers sent 32 writes each: 65 in total. Opening
    // and registering are not counted as commands.
    EXPECT_EQ(sim.commands(0).size(), 1u + 2 * 32);
}

} // namespace
