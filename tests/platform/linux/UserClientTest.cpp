/*
 * Tests the Linux user client: opening a drive's node, registering opcodes, running commands and
 * explaining failures. Calls go through a real LinuxBackend, while the sysfs tree is a fixture and
 * device nodes and SG_IO answers come from FakeSystem, so the tests can see exactly what reached
 * the SCSI layer. A command needs an open connection and then a registration that covers its
 * opcode; the tests check both the error code and the text kept in lastFailureText.
 * TransferLimitTest swaps in a drive with a small request limit to check how long transfers are
 * cut into pieces.
 */
#include "DriverRecords.h"
#include "LinuxFixtures.h"

#include "FailureNote.h"
#include "LinuxBackend.h"
#include "PlatformResult.h"
#include "SgIo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

using namespace KivaPlatform;
using namespace KivaPlatformTest;

// A backend over a fixture tree whose device nodes and SG_IO answers come from memory.
class UserClientTest : public ::testing::Test
{
protected:
    // Sets up one reachable drive whose commands succeed. The backend is not built here, so a
    // derived fixture or a test can still change the tree and the handlers first.
    UserClientTest()
    {
        sysfs.add({});
        // The node opens without error and reports device number 21:2. Opening a drive depends on
        // this number: OpensOnlyTheDrivesOwnNode changes it to 21:7 and the open must then fail.
        fake.nodes["/dev/sg2"] = {0, DeviceNumber{21, 2}};
        fake.onSgIo = [this](int, sg_io_hdr& request) {
            // Recorded before the answer is chosen, so a command that then fails with sgIoError
            // counts as reached too.
            reached.push_back(request.cmdp[0]);
            request.status = 0;
            request.sb_len_wr = 0;
            if (request.dxfer_direction == SG_DXFER_FROM_DEV)
                std::memset(request.dxferp, 0x5A, request.dxfer_len);
            // Zero means the request was carried out; a negative errno makes the SG_IO call itself
            // fail.
            return sgIoError;
        };
    }

    // Builds the backend on the first call and returns the same one afterwards. Tests may still
    // change the fake system later, as TransportFailures does when it replaces onSgIo on an open
    // connection.
    LinuxBackend& backend()
    {
        if (!mBackend) {
            LinuxBackendPaths paths;
            paths.sysfsRoot = sysfs.root();
            paths.deviceRoot = "/dev";
            mBackend = std::make_unique<LinuxBackend>(paths, fake.hooks());
        }
        return *mBackend;
    }

    // Looks up the one drive service and keeps its handle in held until TearDown. Each call takes
    // a further handle, so a test may call it repeatedly without releasing anything. Returns 0
    // when no service was found.
    RegistryHandle service()
    {
        std::vector<RegistryHandle> services;
        backend().registry().matchingServices(P::kDriverClass, services);
        EXPECT_EQ(services.size(), 1u);
        // Handles beyond the first are given back here, because only the first goes into held and
        // TearDown expects a count of zero.
        for (std::size_t i = 1; i < services.size(); ++i)
            backend().registry().release(services[i]);
        held.push_back(services.empty() ? 0 : services[0]);
        return held.back();
    }

    // Registers the opcodes this connection may send. A later call replaces the earlier set rather
    // than adding to it when the new one is refused, as OnlyRegisteredOpcodesAreLetThrough shows.
    int registerOpcodes(ConnectionHandle connection, const std::vector<std::uint8_t>& opcodes)
    {
        const auto record = registrationRecord(opcodes);
        return backend().userClient().callScalarIStructureI(connection, P::kSelectorRegister, record.data(), record.size());
    }

    // Sends INQUIRY for 36 bytes. The drive's data lands in the data member, while result receives
    // the status, so a test can check the two apart.
    int inquiry(ConnectionHandle connection, std::array<std::uint8_t, P::kResultSize>& result)
    {
        // The allocation length in the command and the transfer length in the record are both 36
        // and need to stay equal.
        const auto record = commandRecord({0x12, 0, 0, 0, 36, 0}, P::kDirectionFromDrive, data, 36);
        std::size_t size = result.size();
        return backend().userClient().callStructureIStructureO(connection, P::kSelectorExecute, record.data(),
                                                               record.size(), result.data(), size);
    }

    // Reads one block with vendor opcode 0xD8. The count in bytes 7 and 8 is 1, which matches the
    // 512-byte transfer. Only the return code matters to the callers, so the result record is
    // dropped.
    int vendorRead(ConnectionHandle connection)
    {
        const auto record = commandRecord({0xD8, 0, 0, 0, 0, 0, 0, 0, 1, 0}, P::kDirectionFromDrive, data, 512);
        std::array<std::uint8_t, P::kResultSize> result{};
        std::size_t size = result.size();
        return backend().userClient().callStructureIStructureO(connection, P::kSelectorExecute, record.data(),
                                                               record.size(), result.data(), size);
    }

    // Releases what the test collected and then checks that the registry holds nothing more. A
    // test that obtains handles in another way has to add them to held, or this check fails.
    void TearDown() override
    {
        for (const RegistryHandle handle : held)
            backend().registry().release(handle);
        EXPECT_EQ(backend().linuxRegistry().heldHandles(), 0u);
    }

    SysfsFixture sysfs;
    FakeSystem fake;
    std::vector<std::uint8_t> reached; // the opcodes that reached the SCSI layer
    // Zero or a negative errno, read by the default handler at each request, so a test can change
    // it between commands.
    int sgIoError = 0;
    // One block, enough for both the 36-byte inquiry and the 512-byte vendor read.
    std::uint8_t data[512] = {};
    std::vector<RegistryHandle> held;
    // Declared last so that it is destroyed first, while the tree and the fake system it was built
    // on still exist.
    std::unique_ptr<LinuxBackend> mBackend;
};

TEST_F(UserClientTest, RegisteredCommandsReachTheDrive)
{
    ConnectionHandle connection = 0;
    ASSERT_EQ(backend().userClient().open(service(), P::kConnectionType, connection), kSuccess);
    EXPECT_NE(connection, 0u);
    ASSERT_EQ(registerOpcodes(connection, kAllOpcodes), kSuccess);

    std::array<std::uint8_t, P::kResultSize> result;
    // GOOD is zero in SCSI, so a zeroed buffer would pass even if nothing were written. The 0xEE
    // filling proves that the call stored the status.
    result.fill(0xEE);
    ASSERT_EQ(inquiry(connection, result), kSuccess);
    EXPECT_EQ(result[0], P::kStatusGood);
    EXPECT_EQ(data[0], 0x5A); // the data moved into the caller's buffer
    EXPECT_EQ(vendorRead(connection), kSuccess);
    EXPECT_EQ(reached, (std::vector<std::uint8_t>{0x12, 0xD8}));

    EXPECT_EQ(backend().userClient().callScalarIScalarO(connection, P::kSelectorRelease), kSuccess);
    EXPECT_EQ(backend().userClient().close(connection), kSuccess);
    EXPECT_TRUE(fake.openDescriptors.empty());
    // The first close ended the handle, so a second one reports it as unknown.
    EXPECT_EQ(backend().userClient().close(connection), kErrorNotFound);
}

TEST_F(UserClientTest, OnlyRegisteredOpcodesAreLetThrough)
{
    ConnectionHandle connection = 0;
    ASSERT_EQ(backend().userClient().open(service(), P::kConnectionType, connection), kSuccess);
    std::array<std::uint8_t, P::kResultSize> result{};

    // Before any registration.
    EXPECT_EQ(inquiry(connection, result), kErrorRefused);
    // The standard set does not open the vendor commands.
    ASSERT_EQ(registerOpcodes(connection, kGenericOpcodes), kSuccess);
    // Opcode 0xD8 is in kAllOpcodes but not in kGenericOpcodes; the inquiry on the next line shows
    // that the connection itself still works.
    EXPECT_EQ(vendorRead(connection), kErrorRefused);
    EXPECT_EQ(inquiry(connection, result), kSuccess);
    // A refused registration leaves nothing registered.
    auto bad = registrationRecord(kAllOpcodes, 0x2A);
    EXPECT_EQ(backend().userClient().callScalarIStructureI(connection, P::kSelectorRegister, bad.data(), bad.size()),
              kErrorRefused);
    // The same inquiry passed under the generic set a moment ago, so the refused registration also
    // dropped the set before it.
    EXPECT_EQ(inquiry(connection, result), kErrorRefused);
    // After the release nothing goes through until the next registration.
    ASSERT_EQ(registerOpcodes(connection, kAllOpcodes), kSuccess);
    EXPECT_EQ(backend().userClient().callScalarIScalarO(connection, P::kSelectorRelease), kSuccess);
    EXPECT_EQ(vendorRead(connection), kErrorRefused);

    // Of the five commands tried, only the inquiry under the generic set got through; the four
    // refused ones were stopped before the SCSI layer.
    EXPECT_EQ(reached, (std::vector<std::uint8_t>{0x12}));
    backend().userClient().close(connection);
}

TEST_F(UserClientTest, MalformedCallsNeverReachTheDrive)
{
    ConnectionHandle connection = 0;
    ASSERT_EQ(backend().userClient().open(service(), P::kConnectionType, connection), kSuccess);
    ASSERT_EQ(registerOpcodes(connection, kAllOpcodes), kSuccess);
    UserClient& client = backend().userClient();

    // A valid record for a registered opcode. Each call below spoils one thing, so its error can
    // only come from that.
    const auto record = commandRecord({0x12, 0, 0, 0, 36, 0}, P::kDirectionFromDrive, data, 36);
    std::array<std::uint8_t, P::kResultSize> result{};
    // The room offered for the result, not the size of the array, is what makes this call fail.
    std::size_t small = 35;
    EXPECT_EQ(client.callStructureIStructureO(connection, P::kSelectorExecute, record.data(), record.size(),
                                              result.data(), small), kErrorBadArgument);
    std::size_t size = result.size();
    // The record is cut to 28 bytes, shorter than its real size.
    EXPECT_EQ(client.callStructureIStructureO(connection, P::kSelectorExecute, record.data(), 28, result.data(), size),
              kErrorBadArgument);
    // Registration takes a different call shape, so its selector is refused here; the scalar call
    // further down does the same with the execute selector.
    EXPECT_EQ(client.callStructureIStructureO(connection, P::kSelectorRegister, record.data(), record.size(),
                                              result.data(), size), kErrorBadArgument);
    // A length of 36 with a null buffer: the client must refuse it before a request could point
    // the drive's data at nothing.
    const auto noBuffer = commandRecord({0x12, 0, 0, 0, 36, 0}, P::kDirectionFromDrive, nullptr, 36);
    EXPECT_EQ(client.callStructureIStructureO(connection, P::kSelectorExecute, noBuffer.data(), noBuffer.size(),
                                              result.data(), size), kErrorBadArgument);
    // Only one connection is open, so the next handle value belongs to none.
    EXPECT_EQ(client.callStructureIStructureO(connection + 1, P::kSelectorExecute, record.data(), record.size(),
                                              result.data(), size), kErrorNotFound);
    EXPECT_EQ(client.callScalarIScalarO(connection, P::kSelectorExecute), kErrorBadArgument);
    EXPECT_TRUE(reached.empty());
    client.close(connection);
}

TEST_F(UserClientTest, TransportFailures)
{
    ConnectionHandle connection = 0;
    ASSERT_EQ(backend().userClient().open(service(), P::kConnectionType, connection), kSuccess);
    ASSERT_EQ(registerOpcodes(connection, kAllOpcodes), kSuccess);
    std::array<std::uint8_t, P::kResultSize> result{};

    // A vanished device gets its own code, while other errors such as EIO below become kErrorIO.
    // The text must name the node so that the user knows which drive is meant.
    sgIoError = -ENODEV;
    EXPECT_EQ(inquiry(connection, result), kErrorNoDevice);
    EXPECT_NE(backend().lastFailureText().find("/dev/sg2"), std::string::npos);
    sgIoError = -EIO;
    EXPECT_EQ(inquiry(connection, result), kErrorIO);
    sgIoError = 0;
    // Here the SG_IO call itself succeeds and only the host status reports trouble, so the client
    // has to check that field as well as the return value.
    fake.onSgIo = [](int, sg_io_hdr& request) {
        request.host_status = 0x03; // timed out
        return 0;
    };
    EXPECT_EQ(inquiry(connection, result), kErrorIO);
    backend().userClient().close(connection);
}

TEST_F(UserClientTest, APermissionProblemNamesTheNodeAndWhatGrantsAccess)
{
    fake.nodes["/dev/sg2"].openError = -EACCES;
    ConnectionHandle connection = 0;
    EXPECT_EQ(backend().userClient().open(service(), P::kConnectionType, connection), kErrorNotPermitted);
    // The text has to carry the node, the rule file and the package, since these tell the user
    // what is blocked and what to install.
    const std::string text = backend().lastFailureText();
    EXPECT_NE(text.find("no permission to open /dev/sg2"), std::string::npos) << text;
    EXPECT_NE(text.find("70-tavex-scsi-access.rules"), std::string::npos) << text;
    EXPECT_NE(text.find("tavex-scsi-access.deb"), std::string::npos) << text;
    EXPECT_EQ(backend().linuxUserClient().openConnections(), 0u);
}

TEST_F(UserClientTest, TheFailureIsKeptForTheThreadThatReports)
{
    // The worker's thread fails; the window's thread reports afterwards, after other calls.
    ConnectionHandle connection = 0;
    ASSERT_EQ(backend().userClient().open(service(), P::kConnectionType, connection), kSuccess);
    ASSERT_EQ(registerOpcodes(connection, kGenericOpcodes), kSuccess);
    std::thread worker([&] {
        EXPECT_EQ(vendorRead(connection), kErrorRefused);
        // Release and close succeed after the refusal and must not wipe its explanation, because
        // the worker always tidies up before the window reports.
        EXPECT_EQ(backend().userClient().callScalarIScalarO(connection, P::kSelectorRelease), kSuccess);
        EXPECT_EQ(backend().userClient().close(connection), kSuccess);
    });
    worker.join();
    const std::string text = backend().lastFailureText();
    // The text still tells of the refused vendor read, by opcode and node, although another thread
    // made the call.
    EXPECT_NE(text.find("0xD8"), std::string::npos) << text;
    EXPECT_NE(text.find("/dev/sg2"), std::string::npos) << text;
}

TEST_F(UserClientTest, OpensOnlyTheDrivesOwnNode)
{
    ConnectionHandle connection = 0;
    EXPECT_EQ(backend().userClient().open(service(), 1, connection), kErrorBadArgument);

    // The name was given to another device meanwhile.
    fake.nodes["/dev/sg2"].device = DeviceNumber{21, 7};
    EXPECT_EQ(backend().userClient().open(service(), P::kConnectionType, connection), kErrorNoDevice);
    // Whether or not the node was opened to read its number, no descriptor may stay open after the
    // refusal.
    EXPECT_TRUE(fake.openDescriptors.empty());
    // The node is missing.
    fake.nodes.erase("/dev/sg2");
    EXPECT_EQ(backend().userClient().open(service(), P::kConnectionType, connection), kErrorNoDevice);

    // A medium is no drive service.
    std::vector<RegistryHandle> media;
    backend().registry().descendants(service(), media);
    ASSERT_FALSE(media.empty());
    // These handles were not taken through service(), so they are added here for TearDown to
    // release.
    held.insert(held.end(), media.begin(), media.end());
    EXPECT_EQ(backend().userClient().open(media[0], P::kConnectionType, connection), kErrorNotFound);
    EXPECT_EQ(backend().linuxUserClient().openConnections(), 0u);
}

TEST_F(UserClientTest, ADriveThatWentAwayCannotBeOpened)
{
    // The handle is taken while the drive is still in the tree; the removal afterwards leaves it
    // pointing at a device that is gone.
    const RegistryHandle drive = service();
    sysfs.remove("devices");
    ConnectionHandle connection = 0;
    EXPECT_EQ(backend().userClient().open(drive, P::kConnectionType, connection), kErrorNoDevice);
    // The text names the drive by its SCSI address, 6:0:0:0.
    EXPECT_NE(backend().lastFailureText().find("6:0:0:0"), std::string::npos) << backend().lastFailureText();
}

TEST_F(UserClientTest, WithoutGenericNodeTheDiskNodeIsUsed)
{
    // Without this directory the tree no longer links the drive to /dev/sg2, although that node
    // still exists in the fake system.
    sysfs.remove("devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0/scsi_generic");
    // 8:16 is the usual Linux number of sdb, the disk node the client should fall back to.
    fake.nodes["/dev/sdb"] = {0, DeviceNumber{8, 16}};
    ConnectionHandle connection = 0;
    ASSERT_EQ(backend().userClient().open(service(), P::kConnectionType, connection), kSuccess);
    EXPECT_EQ(fake.openDescriptors.begin()->second, "/dev/sdb");
    backend().userClient().close(connection);
}

// A drive behind a queue that grants 4 KiB per request: each request is recorded, reads fill
// every block with the low byte of its address, and the answer comes from checkAt.
class TransferLimitTest : public UserClientTest
{
protected:
    // One SG_IO request as the drive saw it: address and count are in blocks, length is in bytes.
    struct Sent
    {
        std::uint32_t address;
        std::uint32_t count;
        std::uint32_t length;
    };

    // Replaces the handler set by the base fixture, so reached stays empty here and tests look at
    // sent and written instead.
    TransferLimitTest()
    {
        fake.onTransferLimit = [this](int, int wanted) {
            wantedBytes = wanted;
            return granted;
        };
        fake.onSgIo = [this](int, sg_io_hdr& request) {
            const std::uint8_t* cdb = request.cmdp;
            // The address is big-endian in bytes 2 to 5 and the count in bytes 7 and 8, the layout
            // transfer() builds. Each piece must carry its own address and count, not those of the
            // whole command.
            const std::uint32_t address = (std::uint32_t(cdb[2]) << 24) | (std::uint32_t(cdb[3]) << 16) |
                                          (std::uint32_t(cdb[4]) << 8) | cdb[5];
            const std::uint32_t count = (std::uint32_t(cdb[7]) << 8) | cdb[8];
            sent.push_back({address, count, request.dxfer_len});
            auto* bytes = static_cast<std::uint8_t*>(request.dxferp);
            if (request.dxfer_direction == SG_DXFER_FROM_DEV) {
                for (std::uint32_t block = 0; block < count; ++block)
                    std::memset(bytes + block * 512, std::uint8_t(address + block), 512);
            } else {
                // Pieces are appended as they arrive, so a lost, repeated or reordered one makes
                // written differ from the caller's buffer.
                written.insert(written.end(), bytes, bytes + request.dxfer_len);
            }
            // With shortAt 110, the piece for blocks 108 to 115 reports 512 bytes left over, while
            // the piece for 100 to 107 reports none. The default of ~0u lies beyond the blocks
            // used in these tests.
            request.resid = address <= shortAt && shortAt < address + count ? 512 : 0;
            request.status = address <= checkAt && checkAt < address + count ? P::kStatusCheckCondition : 0;
            // A refusal carries 18 bytes of fixed-format sense data: 0x70 in the first byte and
            // the sense key in byte 2.
            request.sb_len_wr = request.status ? 18 : 0;
            if (request.status) {
                std::memset(request.sbp, 0, 18);
                request.sbp[0] = 0x70;
                request.sbp[2] = P::kSenseMediumError;
            }
            // Linux sets this driver status when sense data is present. It goes with a drive's
            // answer and must not be taken for a transport failure.
            request.driver_status = request.status ? 0x08 : 0;
            return 0;
        };
    }

    // Runs one long command on a connection of its own, opened, registered and closed here.
    // Returns the client's code; the drive's status and sense data are left in result. The buffer
    // should hold count blocks of 512 bytes, since its size becomes the transfer length.
    int transfer(std::uint8_t opcode, std::uint32_t address, std::uint16_t count, std::vector<std::uint8_t>& buffer,
                 std::array<std::uint8_t, P::kResultSize>& result)
    {
        ConnectionHandle connection = 0;
        EXPECT_EQ(backend().userClient().open(service(), P::kConnectionType, connection), kSuccess);
        EXPECT_EQ(registerOpcodes(connection, kAllOpcodes), kSuccess);
        const std::vector<std::uint8_t> cdb{opcode,
                                            0,
                                            std::uint8_t(address >> 24),
                                            std::uint8_t(address >> 16),
                                            std::uint8_t(address >> 8),
                                            std::uint8_t(address),
                                            0,
                                            std::uint8_t(count >> 8),
                                            std::uint8_t(count),
                                            0};
        // 0x2A and 0xDA send data to the drive; other opcodes are treated as reads.
        const bool write = opcode == 0x2A || opcode == 0xDA;
        const auto record = commandRecord(cdb, write ? P::kDirectionToDrive : P::kDirectionFromDrive, buffer.data(),
                                          std::uint32_t(buffer.size()));
        std::size_t size = result.size();
        const int answered = backend().userClient().callStructureIStructureO(
            connection, P::kSelectorExecute, record.data(), record.size(), result.data(), size);
        backend().userClient().close(connection);
        return answered;
    }

    // Bytes per request, eight blocks by default; a negative errno means that the limit could not
    // be learned.
    int granted = 4096;
    int wantedBytes = 0;
    // The piece covering this block is answered with CHECK CONDITION and a medium error.
    std::uint32_t checkAt = ~0u;
    std::uint32_t shortAt = ~0u; // the piece covering this block moves one block less than it carries
    std::vector<Sent> sent;
    std::vector<std::uint8_t> written;
};

TEST_F(TransferLimitTest, LongReadsGoInPiecesOfTheGrantedSizeIntoTheirPlace)
{
    std::vector<std::uint8_t> buffer(20 * 512);
    std::array<std::uint8_t, P::kResultSize> result{};
    // Twenty blocks are 10240 bytes, so 4096-byte pieces carry 8, 8 and 4 blocks, starting at 100,
    // 108 and 116.
    ASSERT_EQ(transfer(0xD8, 100, 20, buffer, result), kSuccess);
    EXPECT_EQ(wantedBytes, LinuxUserClient::kWantedTransferBytes);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].address, 100u);
    EXPECT_EQ(sent[1].address, 108u);
    EXPECT_EQ(sent[2].address, 116u);
    EXPECT_EQ(sent[2].count, 4u);
    for (const Sent& piece : sent)
        EXPECT_LE(piece.length, 4096u);
    // The last byte of each block shows that the piece filled it to the end and at the right
    // offset: block 19 must hold 119.
    for (std::uint32_t block = 0; block < 20; ++block)
        ASSERT_EQ(buffer[block * 512 + 511], std::uint8_t(100 + block)) << "block " << block;
    EXPECT_EQ(result[P::kResultStatusOffset], P::kStatusGood);
}

TEST_F(TransferLimitTest, LongWritesSendTheBufferInOrder)
{
    std::vector<std::uint8_t> buffer(9 * 512);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = std::uint8_t(i * 7);
    std::array<std::uint8_t, P::kResultSize> result{};
    // Nine blocks make one full piece of eight and a last piece of one.
    ASSERT_EQ(transfer(0x2A, 0, 9, buffer, result), kSuccess);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(written, buffer);
}

TEST_F(TransferLimitTest, TheFirstPieceTheDriveRefusesEndsTheCommandWithItsAnswer)
{
    checkAt = 110; // in the second piece
    std::vector<std::uint8_t> buffer(20 * 512);
    std::array<std::uint8_t, P::kResultSize> result{};
    // The call succeeds because the drive did answer; its refusal is found in the result's status
    // and sense bytes. The piece at 116 is never sent.
    ASSERT_EQ(transfer(0xD8, 100, 20, buffer, result), kSuccess);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(result[P::kResultStatusOffset], P::kStatusCheckCondition);
    EXPECT_EQ(result[P::kResultSenseOffset + 2], P::kSenseMediumError);
}

// A piece the drive answered GOOD but moved only part of (a residual count) fails the command,
// saying how much moved: a write cut short is never taken for a whole one, nor a read for data.
TEST_F(TransferLimitTest, APieceCutShortFailsTheCommand)
{
    shortAt = 110; // in the second piece
    for (const std::uint8_t opcode : {std::uint8_t(0xD8), std::uint8_t(0xDA), std::uint8_t(0x2A)}) {
        SCOPED_TRACE(int(opcode));
        // The log is kept across transfers, so it is emptied to count the pieces of this opcode
        // alone.
        sent.clear();
        std::vector<std::uint8_t> buffer(20 * 512);
        std::array<std::uint8_t, P::kResultSize> result{};
        EXPECT_EQ(transfer(opcode, 100, 20, buffer, result), kErrorShortTransfer);
        EXPECT_EQ(sent.size(), 2u); // nothing after the piece cut short
        const std::string text = backend().lastFailureText();
        // The figures are those of the piece that failed, not of the whole 10240-byte command:
        // 4096 less the residual 512 gives 3584.
        EXPECT_NE(text.find("to /dev/sg2 moved 3584 of 4096 bytes and counts as failed"), std::string::npos) << text;
    }
}

TEST_F(TransferLimitTest, WithoutAnAnswerOnTheLimitPiecesAreSmall)
{
    // The limit query fails, so the client has to use its fallback size. The 256 blocks, 131072
    // bytes, then go out in two pieces.
    granted = -ENOTTY;
    std::vector<std::uint8_t> buffer(256 * 512);
    std::array<std::uint8_t, P::kResultSize> result{};
    ASSERT_EQ(transfer(0xD8, 0, 256, buffer, result), kSuccess);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].length, std::uint32_t(LinuxUserClient::kFallbackTransferBytes));
}

TEST_F(UserClientTest, ALaterCommandThatRunsClearsTheExplanation)
{
    ConnectionHandle connection = 0;
    ASSERT_EQ(backend().userClient().open(service(), P::kConnectionType, connection), kSuccess);
    ASSERT_EQ(registerOpcodes(connection, kGenericOpcodes), kSuccess);
    EXPECT_EQ(vendorRead(connection), kErrorRefused);
    EXPECT_NE(backend().lastFailureText(), "");
    std::array<std::uint8_t, P::kResultSize> result{};
    EXPECT_EQ(inquiry(connection, result), kSuccess);
    // A command that ran clears the old text, so a later report cannot blame a failure that is
    // over. Release and close leave it, as the worker thread test shows.
    EXPECT_EQ(backend().lastFailureText(), "");
    EXPECT_EQ(backend().userClient().close(connection), kSuccess);
}

} // namespace
