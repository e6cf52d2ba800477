/*
 * Drives a simulated device through the same backend calls a host would make, and packs and
 * unpacks the fixed-size records they carry. The constructor collects the service handles, connect
 * opens one by its index and registers opcodes, and send turns a CDB into a 32-byte record whose
 * 36-byte result sendRecord unpacks. One connection is shared by these calls, so connect comes
 * before send, and connecting again closes the earlier connection.
 */
#include "SimHost.h"

#include "crc8.h"

#include <cstring>

namespace KivaTest {

using namespace KivaPlatform;

// Services are looked up once, so an index keeps meaning the same drive even if drives come or go
// later.
SimHost::SimHost(Backend& backend)
    : mBackend(backend)
{
    mBackend.registry().matchingServices(Protocol::kDriverClass, mServices);
}

// The connection is closed while its service handle is still held, and the handles are given back
// after that.
SimHost::~SimHost()
{
    disconnect();
    for (RegistryHandle service : mServices)
        mBackend.registry().release(service);
}

std::vector<std::uint8_t> SimHost::allOpcodes()
{
    return {0x2A, 0x28, 0x25, 0x1E, 0x1B, 0x00, 0x12, 0xD5, 0xDA, 0xD8, 0xDE, 0xD3, 0xD2};
}

// Opens without registering, for tests of the bare connection. An index beyond the services found
// makes at() throw std::out_of_range.
int SimHost::openOnly(std::size_t index)
{
    disconnect();
    return mBackend.userClient().open(mServices.at(index), Protocol::kConnectionType, mConnection);
}

// A failed registration leaves the connection open. It is closed by the next disconnect, open or
// the destructor.
int SimHost::connect(std::size_t index, const std::vector<std::uint8_t>& opcodes)
{
    const int opened = openOnly(index);
    if (opened != 0)
        return opened;
    return registerRecord(registration(opcodes));
}

int SimHost::registerRecord(const std::array<std::uint8_t, 35>& record)
{
    return mBackend.userClient().callScalarIStructureI(mConnection, Protocol::kSelectorRegister, record.data(),
                                                       record.size());
}

// Release goes first because it needs the open connection. A zero handle means none is open, so
// repeated calls do nothing.
void SimHost::disconnect()
{
    if (mConnection) {
        mBackend.userClient().callScalarIScalarO(mConnection, Protocol::kSelectorRelease);
        mBackend.userClient().close(mConnection);
        mConnection = 0;
    }
}

// Bytes 0 and 1 hold the count, low byte first, byte 2 the key, and 32 slots follow. With key
// 0x2B, opcode 0x28 is stored as 0x03. The mask is then applied to the whole record, unused slots
// included.
std::array<std::uint8_t, 35> SimHost::registration(const std::vector<std::uint8_t>& opcodes, std::uint8_t key,
                                                   std::uint8_t mask)
{
    std::array<std::uint8_t, 35> record{};
    record[0] = std::uint8_t(opcodes.size());
    record[1] = std::uint8_t(opcodes.size() >> 8);
    record[2] = key;
    for (std::size_t i = 0; i < opcodes.size() && i < 32; ++i)
        record[3 + i] = opcodes[i] ^ key;
    for (auto& byte : record)
        byte ^= mask;
    return record;
}

// The CDB is copied at its full length and must fit in its field of the record. The buffer goes in
// as a bare 64-bit address, so it has to outlive the command.
std::array<std::uint8_t, 32> SimHost::commandRecord(const std::vector<std::uint8_t>& cdb, std::uint8_t direction,
                                                    void* buffer, std::uint32_t length)
{
    std::array<std::uint8_t, 32> record{};
    std::memcpy(record.data() + Protocol::kCommandCdbOffset, cdb.data(), cdb.size());
    record[Protocol::kCommandCdbLengthOffset] = std::uint8_t(cdb.size());
    record[Protocol::kCommandDirectionOffset] = direction;
    record[Protocol::kCommandAttributeOffset] = 2;
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(buffer);
    std::memcpy(record.data() + Protocol::kCommandAddressOffset, &address, sizeof address);
    std::memcpy(record.data() + Protocol::kCommandLengthOffset, &length, sizeof length);
    return record;
}

HostAnswer SimHost::send(const std::vector<std::uint8_t>& cdb, std::uint8_t direction, void* buffer,
                         std::uint32_t length)
{
    return sendRecord(commandRecord(cdb, direction, buffer, length));
}

// When the driver call fails, the answer keeps its initial values, with status 0xFF and nothing
// transferred, so it cannot be mistaken for a good one.
HostAnswer SimHost::sendRecord(const std::array<std::uint8_t, 32>& record)
{
    std::array<std::uint8_t, 36> output{};
    std::size_t outputSize = output.size();
    HostAnswer answer;
    answer.result = mBackend.userClient().callStructureIStructureO(mConnection, Protocol::kSelectorExecute,
                                                                   record.data(), record.size(), output.data(),
                                                                   outputSize);
    if (answer.result == 0) {
        answer.status = output[Protocol::kResultStatusOffset];
        std::memcpy(answer.sense.data(), output.data() + Protocol::kResultSenseOffset, answer.sense.size());
        std::memcpy(&answer.transferred, output.data() + Protocol::kResultTransferredOffset, sizeof answer.transferred);
    }
    return answer;
}

std::vector<std::uint8_t> SimHost::guarded(std::uint8_t opcode, std::uint8_t parameter, std::uint8_t mask,
                                           std::uint8_t guard)
{
    std::vector<std::uint8_t> cdb{opcode, parameter, guard, std::uint8_t(parameter ^ mask), 0, 0};
    // The checksum covers the first four bytes, so it is computed once they are final.
    cdb[4] = evalCRC(cdb.data(), 4);
    return cdb;
}

// Block and count are big-endian: block 2050 gives 0, 0, 8, 2 and a count of 4 gives 0, 4.
std::vector<std::uint8_t> SimHost::rw10(std::uint8_t opcode, std::uint32_t lba, std::uint16_t count)
{
    return {opcode, 0, std::uint8_t(lba >> 24), std::uint8_t(lba >> 16), std::uint8_t(lba >> 8), std::uint8_t(lba),
            0, std::uint8_t(count >> 8), std::uint8_t(count), 0};
}

} // namespace KivaTest
