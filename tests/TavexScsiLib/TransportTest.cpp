/*
 * Checks how a command travels from the command-set classes to the driver: open a connection,
 * register the opcodes, send, release, close. Registration comes first because the driver refuses
 * opcodes that the record does not carry, and the record is masked with a key drawn for each
 * registration. kinds() gives the logged steps in order and openConnections the balance, so a step
 * left out or a connection left behind shows up. Failures on the way to the drive appear in
 * LastDriverResult and leave the caller's status alone, while an answer from the drive counts as
 * success whatever its status says.
 */
#include "SimDrivesTest.h"

#include "DriveEntryMacOSX.h"
#include "ScsiCartridge.h"
#include "ScsiEnvironment.h"
#include "ScsiGeneric.h"
#include "ScsiTavexVendor.h"

#include "DriverProtocol.h"
#include "PlatformResult.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

using namespace TavexScsiLib;
using KivaTest::SimDrivesTest;
using KivaPlatform::Sim::SimDescription;
using KivaTest::SimLogEntry;
using Kind = SimLogEntry::Kind;
namespace Protocol = KivaPlatform::Protocol;

namespace {

class Transport : public SimDrivesTest
{
};

// A registration record in plain form. count is the number the record states and opcodes is what
// was read, so a test can compare the two.
struct DecodedRegistration
{
    unsigned count = 0;
    std::uint8_t key = 0;
    std::vector<std::uint8_t> opcodes;
    std::vector<std::uint8_t> trailing;
};

// Reads a registration record back by its layout: unmask, count, key, keyed opcodes, the rest.
DecodedRegistration decode(const std::vector<std::uint8_t>& record)
{
    // Needs a record of at least three bytes, since count and key are read without a check.
    DecodedRegistration decoded;
    std::vector<std::uint8_t> plain(record);
    // The mask lies over the whole record, so it has to come off before count and key mean
    // anything.
    for (auto& byte : plain)
        byte ^= 0x5A;
    // Low byte first: the bytes 07 00 give 7.
    decoded.count = plain[0] | (plain[1] << 8);
    decoded.key = plain[2];
    // Opcodes carry the key on top of the mask. The second condition stops at the end of the
    // record in case the count claims more than fits.
    for (unsigned i = 0; i < decoded.count && 3 + i < plain.size(); ++i)
        decoded.opcodes.push_back(plain[3 + i] ^ decoded.key);
    // The rest is taken without applying the key. With 7 opcodes it starts at byte 10 and leaves
    // 25 of 35 bytes. The minimum keeps the start inside the record when the count is too large.
    decoded.trailing.assign(plain.begin() + 3 + std::min<std::size_t>(decoded.count, plain.size() - 3), plain.end());
    return decoded;
}

// make builds one command-set class behind a pointer to its base, so the same test body serves all
// three.
struct RegistrationCase
{
    const char* name;
    std::function<std::unique_ptr<ScsiGeneric>(const spDriveInfo&)> make;
    std::vector<std::uint8_t> opcodes;
};

class Registration : public SimDrivesTest, public ::testing::WithParamInterface<RegistrationCase>
{
};

// Order matters, as the decoded opcodes are compared element by element.
const std::vector<std::uint8_t> kGeneric = {0x2A, 0x28, 0x25, 0x1E, 0x1B, 0x00, 0x12};
// Takes the left list by value and extends that copy, so the constants it is used on stay
// unchanged.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// A derived class appends its own opcodes to those of its base: 7 standard ones, 12 with the
// vendor set, 13 with the cartridge's. The constants are initialized from top to bottom, so each
// must stand below the one it builds on.
const std::vector<std::uint8_t> kVendor = kGeneric + std::vector<std::uint8_t>{0xD5, 0xDA, 0xD8, 0xDE, 0xD3};
const std::vector<std::uint8_t> kCartridge = kVendor + std::vector<std::uint8_t>{0xD2};

TEST_P(Registration, RecordCarriesTheClassOpcodesKeyedAndMasked)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    const auto scsi = GetParam().make(drive);
    bool ready = false;
    // Sending a command registers the opcodes first, so this simple one is enough to get a record
    // into the log.
    ASSERT_TRUE(scsi->TestUnitReady(ready));

    std::vector<SimLogEntry> registrations;
    for (const auto& entry : log())
        if (entry.kind == Kind::Register)
            registrations.push_back(entry);
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].result, 0);
    // Two bytes of count, one of key and 32 places for opcodes.
    ASSERT_EQ(registrations[0].record.size(), 35u);

    const auto decoded = decode(registrations[0].record);
    const auto& expected = GetParam().opcodes;
    EXPECT_EQ(decoded.count, expected.size());
    // An odd key cannot be zero, so applying it changes the opcode in every case.
    EXPECT_EQ(decoded.key % 2, 1) << "the key is odd";
    EXPECT_LE(decoded.key, 127);
    EXPECT_EQ(decoded.opcodes, expected);
    // Unused places hold zero under the mask alone: 25 of them for the generic set, 19 for the
    // cartridge. Had the key been applied to them as well, they would show the key here.
    EXPECT_EQ(decoded.trailing, std::vector<std::uint8_t>(32 - expected.size(), 0));
}

INSTANTIATE_TEST_SUITE_P(
    Classes, Registration,
    ::testing::Values(
        RegistrationCase{"Generic", [](const spDriveInfo& d) { return std::make_unique<ScsiGeneric>(d); }, kGeneric},
        RegistrationCase{"Vendor", [](const spDriveInfo& d) { return std::make_unique<ScsiTavexVendor>(d); },
                         kVendor},
        RegistrationCase{"Cartridge", [](const spDriveInfo& d) { return std::make_unique<ScsiCartridge>(d); },
                         kCartridge}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Transport, KeyIsDrawnAnewForEveryRegistration)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    ScsiGeneric scsi(drive);
    bool ready = false;
    // There are 64 odd keys up to 127, so with even draws 24 equal ones in a row are practically
    // impossible. Repeats are allowed, which is why the test asks for more than one distinct key
    // and not for 24.
    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE(scsi.TestUnitReady(ready));
    std::set<std::uint8_t> keys;
    for (const auto& entry : log())
        if (entry.kind == Kind::Register)
            keys.insert(entry.key);
    EXPECT_GT(keys.size(), 1u);
}

TEST_F(Transport, RecordBuilderRefusesMoreOpcodesThanItHolds)
{
    RegistrationRecord record;
    record.fill(0xEE);
    // Exactly as many as the record has places for, so this must succeed with nothing left over.
    // One more, below, is refused and not cut off.
    const std::list<unsigned char> full(32, 0x28);
    ASSERT_TRUE(buildRegistrationRecord(full, 0x01, record));
    EXPECT_EQ(decode({record.begin(), record.end()}).opcodes, std::vector<std::uint8_t>(32, 0x28));
    EXPECT_FALSE(buildRegistrationRecord(std::list<unsigned char>(33, 0x28), 0x01, record));
}

TEST_F(Transport, EveryCommandOpensRegistersAndClosesItsConnection)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    ScsiGeneric scsi(drive);
    bool ready = false;
    ASSERT_TRUE(scsi.TestUnitReady(ready));
    ASSERT_TRUE(scsi.TestUnitReady(ready));
    EXPECT_FALSE(scsi.IsOpen());
    // Two calls give the whole sequence twice: without an explicit Open, neither the connection
    // nor the registration is kept for the next command.
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Open, Kind::Register, Kind::Command, Kind::Release, Kind::Close,
                                          Kind::Open, Kind::Register, Kind::Command, Kind::Release, Kind::Close}));
}

TEST_F(Transport, OpenKeepsTheConnectionUntilClose)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    ScsiGeneric scsi(drive);
    ASSERT_TRUE(scsi.Open());
    EXPECT_TRUE(scsi.IsOpen());
    EXPECT_EQ(backend().openConnections(), 1);
    EXPECT_TRUE(scsi.Close());
    EXPECT_EQ(backend().openConnections(), 0);
    // Open registers the opcodes as well, so an open object is ready for commands. Close releases
    // before it closes, in the same order as after a single command.
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Open, Kind::Register, Kind::Release, Kind::Close}));
}

TEST_F(Transport, DestroyingAnOpenObjectClosesIt)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    {
        // The inner scope ends the object's life without a call to Close, leaving the destructor
        // to give the connection back.
        ScsiGeneric scsi(drive);
        ASSERT_TRUE(scsi.Open());
    }
    EXPECT_EQ(backend().openConnections(), 0);
}

TEST_F(Transport, CloseOnAClosedObjectSendsNothing)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    ScsiGeneric scsi(drive);
    // Nothing to close counts as success, so a caller need not ask IsOpen first.
    EXPECT_TRUE(scsi.Close());
    EXPECT_TRUE(log().empty());
}

// Buffer and length are set independently, so that they can contradict each other.
struct Malformed
{
    const char* name;
    bool withBuffer;
    std::uint32_t length;
    std::uint32_t cdbLength;
};

class TransportRefusal : public SimDrivesTest, public ::testing::WithParamInterface<Malformed>
{
};

TEST_P(TransportRefusal, MalformedCommandNeverReachesTheDriver)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    ScsiGeneric scsi(drive);
    unsigned char data[512];
    _ScsiCommand command;
    command.cdb[0] = Protocol::kRead10;
    command.cdbLength = GetParam().cdbLength;
    command.buffer = GetParam().withBuffer ? data : nullptr;
    command.length = GetParam().length;
    _ScsiStatus status;
    // A marker that shows whether SendCommand writes to the status. A caller must not take the
    // status as the drive's answer when the call returns false.
    status.status = 0x77;
    EXPECT_FALSE(scsi.SendCommand(command, status));
    EXPECT_EQ(status.status, 0x77) << "status untouched";
    EXPECT_EQ(scsi.LastDriverResult(), KivaPlatform::kErrorBadArgument);
    EXPECT_TRUE(commands().empty());
    // The object was closed beforehand, so SendCommand opens the connection itself and has to
    // close it on the failing path too, or it would be left behind.
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Open, Kind::Register, Kind::Release, Kind::Close}))
        << "the connection is closed afterwards";
}

// The first two cases break the pairing of buffer and length. In the third they agree, and the
// command is one byte over the limit of twelve.
INSTANTIATE_TEST_SUITE_P(Records, TransportRefusal,
                         ::testing::Values(Malformed{"BufferWithoutLength", true, 0, 10},
                                           Malformed{"LengthWithoutBuffer", false, 512, 10},
                                           Malformed{"CdbLongerThanTwelve", true, 512, 13}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Transport, DirectionFollowsTheBufferAndTheWriteFlag)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    ScsiGeneric scsi(drive);
    unsigned char data[8];

    _ScsiCommand command;
    command.cdb[0] = Protocol::kTestUnitReady;
    command.cdbLength = 6;
    // Without a buffer there is nothing to transfer, so setting this flag must not produce a
    // direction. The attribute below is wider than the byte sent: 0x302 becomes 0x02.
    command.write = true;
    command.attribute = 0x302;
    _ScsiStatus status;
    ASSERT_TRUE(scsi.SendCommand(command, status));

    // Starts from a fresh record so that the write flag of the first command does not carry over.
    // With a buffer and the flag clear, the data flows from the drive.
    command = _ScsiCommand{};
    command.cdb[0] = Protocol::kReadCapacity10;
    command.cdbLength = 10;
    command.buffer = data;
    command.length = sizeof data;
    command.attribute = 2;
    ASSERT_TRUE(scsi.SendCommand(command, status));

    const auto sent = commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].direction, Protocol::kDirectionNone) << "no data phase, whatever write says";
    EXPECT_EQ(sent[0].attribute, 0x02) << "the low byte of the attribute";
    EXPECT_EQ(sent[0].length, 0u);
    EXPECT_EQ(sent[1].direction, Protocol::kDirectionFromDrive);
    EXPECT_EQ(sent[1].length, 8u);
    EXPECT_EQ(sent[1].transferred, 8u);
    EXPECT_EQ(sent[1].cdbLength, 10u);
}

TEST_F(Transport, DriverRefusalFailsAndLeavesTheStatus)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    ScsiGeneric scsi(drive);
    unsigned char data[512];
    _ScsiCommand command;
    command.cdb[0] = Protocol::kVendorRead; // not registered by the standard set
    command.cdbLength = 10;
    command.buffer = data;
    command.length = sizeof data;
    _ScsiStatus status;
    status.status = 0x77;
    EXPECT_FALSE(scsi.SendCommand(command, status));
    EXPECT_EQ(status.status, 0x77);
    EXPECT_EQ(scsi.LastDriverResult(), KivaPlatform::kErrorRefused);
    // The command is well formed and passes the transport's own checks, so unlike a malformed one
    // it reaches the driver and is logged there with an error.
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].result, 0);
    EXPECT_EQ(backend().openConnections(), 0);
}

TEST_F(Transport, RefusedStatusIsReportedNotJudged)
{
    makeDrives(1, {}, [](SimDescription& d) { d.drives[0].faults.notReady = true; });
    const auto drive = discoverDrive();
    ScsiGeneric scsi(drive);
    unsigned char data[8];
    _ScsiCommand command;
    command.cdb[0] = Protocol::kReadCapacity10;
    command.cdbLength = 10;
    command.buffer = data;
    command.length = sizeof data;
    _ScsiStatus status;
    // True means that an answer arrived, not that the drive did the work. Judging the status is
    // left to the calling method: Capacity returns false for this same answer.
    EXPECT_TRUE(scsi.SendCommand(command, status));
    EXPECT_EQ(scsi.LastDriverResult(), KivaPlatform::kSuccess) << "the drive answered";
    EXPECT_EQ(status.status, Protocol::kStatusCheckCondition);
    // The sense key is the low half of byte 2, so the other bits are masked off.
    EXPECT_EQ(status.sense[2] & 0x0F, Protocol::kSenseNotReady);
}

TEST_F(Transport, ServiceOfAnotherClassCannotBeOpened)
{
    makeDrives(1);
    const auto real = discoverDrive();
    ASSERT_FALSE(real->volumes.empty());
    // An entry pointing at the drive's whole-disk medium instead of the driver service.
    auto* entry = new DriveEntryMacOSX;
    spDriveInfo drive(new DriveInfo(entry));
    entry->service = real->volumes.front()->entry->service;
    // The handle is now held by two entries, so a reference is added for the second.
    backend().registry().retain(entry->service);

    ScsiGeneric scsi(drive);
    EXPECT_FALSE(scsi.Open());
    EXPECT_EQ(scsi.LastDriverResult(), KivaPlatform::kErrorNotFound);
    bool ready = true;
    EXPECT_FALSE(scsi.TestUnitReady(ready));
    // Differs from a drive that is not ready, where the call returns true and clears the flag.
    // Here nobody answered, so the flag says nothing.
    EXPECT_TRUE(ready) << "output left as it was";
    _InquiryData data;
    EXPECT_FALSE(scsi.Inquiry(data));
    EXPECT_TRUE(log().empty());
}

TEST_F(Transport, DriveWithoutEntryCannotBeOpened)
{
    makeDrives(1);
    // Three ways to lack a service: no record at all, a record without an entry, and an entry of
    // the base class, which is not the macOS one. Each has to end in a plain false and not in a
    // null access.
    for (spDriveInfo drive : {spDriveInfo(), spDriveInfo(new DriveInfo(nullptr)), spDriveInfo(new DriveInfo(new DriveEntry))}) {
        ScsiGeneric scsi(drive);
        EXPECT_FALSE(scsi.Open());
        bool ready = false;
        EXPECT_FALSE(scsi.TestUnitReady(ready));
    }
}

TEST_F(Transport, FailedRegistrationClosesTheConnection)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    // A command set that registers more opcodes than the record holds cannot open.
    class Greedy : public ScsiGeneric
    {
    public:
        using ScsiGeneric::ScsiGeneric;
        bool RegisterCommands(const std::list<unsigned char>& opcodes) override
        {
            std::list<unsigned char> all(opcodes);
            // With the 7 standard opcodes this makes 37, more than the 32 places in the record.
            all.insert(all.end(), 30, 0xC0);
            return ScsiGeneric::RegisterCommands(all);
        }
    };
    Greedy scsi(drive);
    EXPECT_FALSE(scsi.Open());
    // Releasing and closing come after the failure and must not replace its reason with their own
    // result.
    EXPECT_EQ(scsi.LastDriverResult(), KivaPlatform::kErrorBadArgument) << "the registration's reason is kept";
    EXPECT_FALSE(scsi.IsOpen());
    // No registration is logged, because the record could not be built and the driver was not
    // asked. The connection was already open by then, so it still has to be released and closed.
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Open, Kind::Release, Kind::Close}));
}

TEST_F(Transport, VanishedDriveReportsWhy)
{
    makeDrives(1);
    const auto drive = discoverDrive();
    // Switched on after discovery, since a drive that had already gone would leave no record to
    // work with.
    change([](SimDescription& d) { d.drives[0].faults.vanishAfter = 0; });
    // Tells the fixture that one connection stays open in this test, unlike in the others.
    expectConnectionsLeftOpen(1);
    ScsiGeneric scsi(drive);
    bool ready = false;
    EXPECT_FALSE(scsi.TestUnitReady(ready));
    EXPECT_EQ(scsi.LastDriverResult(), KivaPlatform::kErrorNoDevice);
}

TEST_F(Transport, DelayWaitsWholeTicks)
{
    makeDrives(0);
    // The waits fit ticks of a sixtieth of a second with fractions dropped. 16 ms is 0.96 of a
    // tick and gives none, 17 ms is 1.02 and gives one, about 16 ms, while 100 ms is exactly 6
    // ticks and 1000 ms exactly 60. A short delay may therefore not wait at all.
    const struct
    {
        std::uint32_t milliseconds;
        std::chrono::milliseconds waited;
    } cases[] = {{0, std::chrono::milliseconds(0)},
                 {16, std::chrono::milliseconds(0)},
                 {17, std::chrono::milliseconds(16)},
                 {100, std::chrono::milliseconds(100)},
                 {1000, std::chrono::milliseconds(1000)}};
    // Waiting involves no drive, so an empty record is enough.
    ScsiEnvironment environment{spDriveInfo()};
    for (const auto& c : cases) {
        const auto before = backend().skippedTime();
        environment.Delay(c.milliseconds);
        EXPECT_EQ(backend().skippedTime() - before, c.waited) << c.milliseconds << " ms";
    }
}

} // namespace
