#include "ScsiEnvironment.h"

#include "DriveEntryMacOSX.h"

#include "Backend.h"
#include "ByteOrder.h"
#include "PlatformResult.h"

#include <chrono>
#include <cstring>
#include <random>

namespace TavexScsiLib {

namespace Protocol = KivaPlatform::Protocol;

namespace {

// A fresh key byte for every registration; each thread draws from its own generator.
std::uint8_t drawRegistrationKey()
{
    // Seeded once per thread, so threads need no lock to draw keys.
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<long> distribution(0, 0x7FFFFFFF);
    return Protocol::registrationKey(distribution(generator));
}

void putHostOrder(std::uint8_t* at, const void* value, std::size_t size)
{
    // Copied bytewise, because the offset in the record need not be aligned for the value's type.
    // The byte order stays the machine's own, unlike the big-endian fields inside a command block.
    std::memcpy(at, value, size);
}

} // namespace

bool buildRegistrationRecord(const std::list<unsigned char>& opcodes, std::uint8_t key,
                             RegistrationRecord& record)
{
    if (opcodes.size() > Protocol::kMaxRegisteredOpcodes)
        return false;
    record.fill(0);
    const auto count = static_cast<std::uint16_t>(opcodes.size());
    KivaPlatform::putLittleEndian16(record.data(), count);
    record[2] = key;
    std::size_t at = 3;
    for (unsigned char opcode : opcodes)
        record[at++] = static_cast<std::uint8_t>(opcode ^ key);
    for (auto& byte : record)
        byte ^= Protocol::kRegistrationMask;
    return true;
}

bool buildCommandRecord(const _ScsiCommand& command, CommandRecord& record)
{
    // Buffer and length must agree: both present for a data transfer, or both absent for a command
    // without data.
    if (command.buffer != nullptr && command.length == 0)
        return false;
    if (command.buffer == nullptr && command.length != 0)
        return false;
    if (command.cdbLength > sizeof command.cdb)
        return false;

    record.fill(0);
    std::memcpy(record.data() + Protocol::kCommandCdbOffset, command.cdb, command.cdbLength);
    record[Protocol::kCommandCdbLengthOffset] = static_cast<std::uint8_t>(command.cdbLength);
    std::uint8_t direction = Protocol::kDirectionNone;
    // The write flag counts only when there is a buffer; without one the direction stays none.
    if (command.buffer != nullptr)
        direction = command.write ? Protocol::kDirectionToDrive : Protocol::kDirectionFromDrive;
    record[Protocol::kCommandDirectionOffset] = direction;
    record[Protocol::kCommandAttributeOffset] = static_cast<std::uint8_t>(command.attribute & 0xFF);
    // The driver gets the caller's buffer by address, so the buffer must stay valid until the call
    // returns. It is widened to 64 bits to give the field a fixed size.
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(command.buffer));
    putHostOrder(record.data() + Protocol::kCommandAddressOffset, &address, sizeof address);
    const std::uint32_t length = command.length;
    putHostOrder(record.data() + Protocol::kCommandLengthOffset, &length, sizeof length);
    return true;
}

ScsiEnvironment::ScsiEnvironment(const spDriveInfo& driveInfo) : drive(driveInfo) {}

ScsiEnvironment::~ScsiEnvironment()
{
    // Qualified, because the derived parts of the object are already destroyed here.
    ScsiEnvironment::Close();
}

bool ScsiEnvironment::Open()
{
    // An earlier connection is released first, so opening twice does not hold two.
    if (!Close())
        return false;
    // Preset for the early returns below, which fail before the driver has been asked anything.
    lastDriverResult = KivaPlatform::kErrorNotFound;
    if (!drive || !drive->entry)
        return false;
    auto* entry = dynamic_cast<DriveEntryMacOSX*>(TavexSDK::GetImpl(drive->entry));
    if (entry == nullptr)
        return false;

    auto backend = KivaPlatform::currentBackend();
    if (!backend->registry().conformsTo(entry->service, Protocol::kDriverClass))
        return false;
    KivaPlatform::ConnectionHandle handle = 0;
    lastDriverResult = backend->userClient().open(entry->service, Protocol::kConnectionType, handle);
    if (lastDriverResult != KivaPlatform::kSuccess)
        return false;
    // Must be stored before registering: RegisterCommands calls Open when the connection is 0 and
    // would otherwise come straight back here.
    connection = handle;

    if (RegisterCommands({}))
        return true;
    // Close replaces lastDriverResult with its own outcome, so the reason for the refusal is saved
    // and restored around it.
    const int refusal = lastDriverResult;
    Close();
    lastDriverResult = refusal;
    return false;
}

bool ScsiEnvironment::Close()
{
    // Nothing open counts as success and leaves lastDriverResult as it was.
    if (connection == 0)
        return true;
    KivaPlatform::UserClient& client = KivaPlatform::currentBackend()->userClient();
    lastDriverResult = client.callScalarIScalarO(connection, Protocol::kSelectorRelease);
    if (lastDriverResult == KivaPlatform::kSuccess)
        lastDriverResult = client.close(connection);
    connection = 0;
    return lastDriverResult == KivaPlatform::kSuccess;
}

bool ScsiEnvironment::SendCommand(_ScsiCommand& command, _ScsiStatus& status)
{
    if (connection == 0 && !Open())
        return false;

    // Stays in place when the command record cannot be built, so an invalid command is reported as
    // a bad argument.
    int result = KivaPlatform::kErrorBadArgument;
    CommandRecord input;
    if (buildCommandRecord(command, input)) {
        std::uint8_t output[Protocol::kResultSize] = {};
        std::size_t outputSize = sizeof output;
        result = KivaPlatform::currentBackend()->userClient().callStructureIStructureO(
            connection, Protocol::kSelectorExecute, input.data(), input.size(), output, outputSize);
        if (result == KivaPlatform::kSuccess) {
            // Status and sense are copied only when the driver call worked; otherwise the caller's
            // values stay. A successful call can still carry a SCSI error in status.
            status.status = output[Protocol::kResultStatusOffset];
            std::memcpy(status.sense, output + Protocol::kResultSenseOffset, sizeof status.sense);
        }
    }
    const bool closed = Close();
    // A failed command outranks the result of closing; after a good command, lastDriverResult
    // keeps what Close set.
    if (result != KivaPlatform::kSuccess)
        lastDriverResult = result;
    return result == KivaPlatform::kSuccess && closed;
}

bool ScsiEnvironment::RegisterCommands(const std::list<unsigned char>& opcodes)
{
    if (connection == 0 && !Open())
        return false;
    RegistrationRecord record;
    if (!buildRegistrationRecord(opcodes, drawRegistrationKey(), record)) {
        lastDriverResult = KivaPlatform::kErrorBadArgument;
        return false;
    }
    lastDriverResult = KivaPlatform::currentBackend()->userClient().callScalarIStructureI(
        connection, Protocol::kSelectorRegister, record.data(), record.size());
    return lastDriverResult == KivaPlatform::kSuccess;
}

void ScsiEnvironment::Delay(std::uint32_t milliseconds)
{
    using Ticks = std::chrono::duration<std::uint64_t, std::ratio<1, 60>>;
    // Rounds down to whole 1/60 s ticks: 16 ms gives 960 / 1000 = 0 ticks and returns at once, 17
    // ms gives 1 tick, slept as 16 ms, and 100 ms gives 6 ticks, slept as 100 ms.
    const Ticks ticks(static_cast<std::uint64_t>(milliseconds) * 60 / 1000);
    if (ticks.count() == 0)
        return;
    KivaPlatform::currentBackend()->sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(ticks));
}

} // namespace TavexScsiLib
