// The Linux backend's command path against the simulated drives' firmware.
#include "DriverRecords.h"
#include "LinuxDrivesFixture.h"

#include "LinuxBackend.h"
#include "PlatformResult.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace KivaPlatform;
using namespace KivaPlatformTest;

// Gives each test two simulated drives behind the Linux backend, reached as a client would: open a
// connection to a service, register opcodes, then send command records. The simulator stays
// reachable beside it, to set faults and to look at the commands a drive received.
class SimulatedDrives : public ::testing::Test
{
protected:
    // Only the second drive gets another product name, so that an INQUIRY answer shows which of
    // the two replied.
    SimulatedDrives()
        : drives(2, {}, {}, [](Sim::SimDescription& d) { d.drives[1].product = "KIVA second     "; })
        , backend(&drives.backend())
        , sim(drives.sim())
    {
        backend->registry().matchingServices(P::kDriverClass, services);
    }

    // This body runs before the members are destroyed, so the backend still exists when the
    // service handles are given back.
    ~SimulatedDrives() override
    {
        for (const RegistryHandle service : services)
            backend->registry().release(service);
    }

    // Opens a connection and registers its opcodes, which has to happen before the first command.
    // The caller closes the connection.
    ConnectionHandle connect(std::size_t drive, const std::vector<std::uint8_t>& opcodes = kAllOpcodes)
    {
        ConnectionHandle connection = 0;
        EXPECT_EQ(backend->userClient().open(services.at(drive), P::kConnectionType, connection), kSuccess);
        const auto record = registrationRecord(opcodes);
        EXPECT_EQ(backend->userClient().callScalarIStructureI(connection, P::kSelectorRegister, record.data(),
                                                             record.size()), kSuccess);
        return connection;
    }

    // The return value says only whether the command was carried out and answered. The drive's own
    // verdict, status and sense, is in the result record, so tests check both.
    int send(ConnectionHandle connection, const std::vector<std::uint8_t>& cdb, std::uint8_t direction, void* buffer,
             std::uint32_t length, std::array<std::uint8_t, P::kResultSize>& result)
    {
        const auto record = commandRecord(cdb, direction, buffer, length);
        std::size_t size = result.size();
        return backend->userClient().callStructureIStructureO(connection, P::kSelectorExecute, record.data(),
                                                             record.size(), result.data(), size);
    }

    // Has to stay ahead of the next two members: they are taken from it in the constructor, and
    // members are initialized in the order of their declaration.
    LinuxDrivesFixture drives;
    LinuxBackend* backend;
    KivaTest::SimulatorFixture& sim;
    std::vector<RegistryHandle> services;
};

TEST_F(SimulatedDrives, EachDriveAnswersOnItsOwnNode)
{
    ASSERT_EQ(services.size(), 2u);
    for (std::size_t drive = 0; drive < 2; ++drive) {
        const ConnectionHandle connection = connect(drive);
        std::uint8_t data[96] = {};
        std::array<std::uint8_t, P::kResultSize> result{};
        ASSERT_EQ(send(connection, {0x12, 0, 0, 0, 96, 0}, P::kDirectionFromDrive, data, sizeof data, result), kSuccess);
        EXPECT_EQ(result[0], P::kStatusGood);
        // INQUIRY data holds the vendor in bytes 8 to 15 and the product in bytes 16 to 31, both
        // padded with spaces, so the padding is compared too.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 8), "Tavex   ");
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 16), 16), drive == 0 ? "KIVA drive      " : "KIVA second     ");

        // READ CAPACITY(10): the last block and the block size, big-endian.
        std::uint8_t capacity[8] = {};
        ASSERT_EQ(send(connection, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, P::kDirectionFromDrive, capacity, 8, result),
                  kSuccess);
        const auto simDrive = sim.description().drives[drive];
        const std::uint32_t lastBlock = (capacity[0] << 24) | (capacity[1] << 16) | (capacity[2] << 8) | capacity[3];
        // READ CAPACITY reports the address of the last block, not the number of blocks, hence one
        // less.
        EXPECT_EQ(lastBlock, simDrive.storageBlocks - 1);
        EXPECT_EQ(capacity[6] << 8 | capacity[7], 512);
        backend->userClient().close(connection);
    }
    // INQUIRY and READ CAPACITY make two commands per drive. Opening and registering add none, and
    // no command went to the other drive.
    EXPECT_EQ(sim.commands(0).size(), 2u);
    EXPECT_EQ(sim.commands(1).size(), 2u);
}

TEST_F(SimulatedDrives, DataWrittenIsReadBack)
{
    const ConnectionHandle connection = connect(0);
    std::array<std::uint8_t, P::kResultSize> result{};
    std::uint8_t written[1024];
    for (std::size_t i = 0; i < sizeof written; ++i)
        written[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // Writes two blocks of 512 bytes starting at block 5; the read below names the same blocks.
    ASSERT_EQ(send(connection, {0x2A, 0, 0, 0, 0, 5, 0, 0, 2, 0}, P::kDirectionToDrive, written, sizeof written, result),
              kSuccess);
    EXPECT_EQ(result[0], P::kStatusGood);
    std::uint8_t read[1024] = {};
    ASSERT_EQ(send(connection, {0x28, 0, 0, 0, 0, 5, 0, 0, 2, 0}, P::kDirectionFromDrive, read, sizeof read, result),
              kSuccess);
    EXPECT_EQ(std::memcmp(read, written, sizeof read), 0);
    backend->userClient().close(connection);
}

TEST_F(SimulatedDrives, CheckConditionBringsItsSense)
{
    Sim::SimFaults faults;
    faults.notReady = true;
    sim.setFaults(0, faults);
    const ConnectionHandle connection = connect(0);
    std::array<std::uint8_t, P::kResultSize> result{};
    // The drive refuses the command, yet sending it succeeds: a CHECK CONDITION is an answer, not
    // a transport failure.
    ASSERT_EQ(send(connection, {0x00, 0, 0, 0, 0, 0}, P::kDirectionNone, nullptr, 0, result), kSuccess);
    EXPECT_EQ(result[P::kResultStatusOffset], P::kStatusCheckCondition);
    // In fixed-format sense data the sense key is the low half of byte 2, and byte 12 is the
    // additional sense code.
    EXPECT_EQ(result[P::kResultSenseOffset + 2] & 0x0F, P::kSenseNotReady);
    EXPECT_EQ(result[P::kResultSenseOffset + 12], P::kAscNotReady);
    backend->userClient().close(connection);
}

TEST_F(SimulatedDrives, AVanishedDriveIsNoDevice)
{
    Sim::SimFaults faults;
    // The drive answers one command and is gone from the second on.
    faults.vanishAfter = 1;
    sim.setFaults(0, faults);
    const ConnectionHandle connection = connect(0);
    std::array<std::uint8_t, P::kResultSize> result{};
    EXPECT_EQ(send(connection, {0x00, 0, 0, 0, 0, 0}, P::kDirectionNone, nullptr, 0, result), kSuccess);
    EXPECT_EQ(send(connection, {0x00, 0, 0, 0, 0, 0}, P::kDirectionNone, nullptr, 0, result), kErrorNoDevice);
    backend->userClient().close(connection);
}

TEST_F(SimulatedDrives, UnregisteredOpcodesNeverReachTheDrive)
{
    // This connection registers only the generic opcodes, so the two commands below, with opcodes
    // 0xD8 and 0xD2, are outside its list.
    const ConnectionHandle connection = connect(0, kGenericOpcodes);
    std::uint8_t data[512] = {};
    std::array<std::uint8_t, P::kResultSize> result{};
    EXPECT_EQ(send(connection, {0xD8, 0, 0, 0, 0, 0, 0, 0, 1, 0}, P::kDirectionFromDrive, data, 512, result),
              kErrorRefused);
    EXPECT_EQ(send(connection, {0xD2, 0, 0xA5, 0, 0, 0}, P::kDirectionNone, nullptr, 0, result), kErrorRefused);
    // The refusal alone could also come from the drive; the empty command log shows that nothing
    // was sent to it.
    EXPECT_TRUE(sim.commands(0).empty());
    backend->userClient().close(connection);
}

} // namespace
