/*
 * Plays the driver's side of a connection: a caller opens a service, registers the opcodes it
 * wants to send, executes commands and then releases or closes. mConnections maps each handle to
 * its drive and its registered opcodes, and the context's mutex guards it. Commands are checked
 * against that set, then run by mFirmware inside a store update, so that changes to the drive are
 * saved with the command. Calls that can be tied to a drive are mostly logged through logged,
 * refusals included.
 */
#include "SimUserClient.h"

#include "ByteOrder.h"
#include "DriverProtocol.h"
#include "PlatformResult.h"
#include "SimContext.h"
#include "SimLogEntry.h"
#include "SimRegistry.h"

#include <cstring>
#include <thread>

namespace KivaPlatform::Sim {

using namespace KivaPlatform::Protocol;

SimUserClient::SimUserClient(SimContext& context, SimRegistry& registry)
    : mContext(context)
    , mRegistry(registry)
    , mFirmware(context.store())
{
}

// Stores the result in the entry, appends it to the drive's log and hands the result back, so that
// a caller can log and return in one statement.
int SimUserClient::logged(int drive, SimLogEntry& entry, int result)
{
    entry.result = result;
    mContext.store().appendLog(drive, entry);
    return result;
}

// The callers in this file hold the context's mutex. execute does not use this: it tests presence
// inside its update, on the description it is about to change.
bool SimUserClient::drivePresent(int drive)
{
    const SimDrive* found = mContext.current().drive(drive);
    return found && found->present;
}

int SimUserClient::open(RegistryHandle service, std::uint32_t type, ConnectionHandle& connection)
{
    std::lock_guard lock(mContext.mutex());
    const int drive = mRegistry.driveOfService(service);
    // A registry object that is not a drive's service is unsupported, while a handle that conforms
    // to no registry entry counts as no device. Neither has a drive whose log could take an entry.
    if (drive < 0)
        return mRegistry.conformsTo(service, "IORegistryEntry") ? kErrorUnsupported : kErrorNoDevice;
    SimLogEntry entry;
    entry.kind = SimLogEntry::Kind::Open;
    if (type != kConnectionType)
        return logged(drive, entry, kErrorBadArgument);
    // Handles count upwards and are not reused after close, so a stale one is not mistaken for a
    // newer connection. The caller's variable is written only on success.
    connection = mNextConnection++;
    mConnections[connection].drive = drive;
    entry.connection = connection;
    return logged(drive, entry, kSuccess);
}

int SimUserClient::callScalarIStructureI(ConnectionHandle handle, std::uint32_t selector, const std::uint8_t* input,
                                         std::size_t inputSize)
{
    std::lock_guard lock(mContext.mutex());
    const auto it = mConnections.find(handle);
    // Without a connection there is no drive to log against, so an unknown handle is answered
    // without an entry. A wrong selector is not logged either.
    if (it == mConnections.end())
        return kErrorNotFound;
    if (selector != kSelectorRegister)
        return kErrorBadArgument;
    return registerOpcodes(handle, it->second, input, inputSize);
}

// Decodes a registration record and replaces the connection's opcode set with it. Refused records
// leave the earlier set in force. The caller holds the context's mutex.
int SimUserClient::registerOpcodes(ConnectionHandle handle, Connection& connection, const std::uint8_t* input,
                                   std::size_t inputSize)
{
    SimLogEntry entry;
    entry.kind = SimLogEntry::Kind::Register;
    entry.connection = handle;
    if (!input || inputSize != kRegistrationSize) {
        if (input)
            entry.record.assign(input, input + inputSize);
        return logged(connection.drive, entry, kErrorBadArgument);
    }
    // The log keeps the record as it arrived, still masked. The decoded key and opcodes go into
    // fields of their own.
    entry.record.assign(input, input + inputSize);
    if (!drivePresent(connection.drive))
        return logged(connection.drive, entry, kErrorNoDevice);

    std::uint8_t record[kRegistrationSize];
    for (std::size_t i = 0; i < kRegistrationSize; ++i)
        record[i] = input[i] ^ kRegistrationMask;
    // Once unmasked, the record is a little-endian 16-bit count, a key byte and then count
    // opcodes, each XORed with the key. With key 0x5B, opcode 0x12 is stored as 0x49.
    const std::size_t count = getLittleEndian16(record);
    const std::uint8_t key = record[2];
    entry.key = key;
    // The count comes from the caller and bounds the loops below, so it is checked before they
    // index with it. The key must be odd, which also rules out zero.
    if (count > kMaxRegisteredOpcodes || (key & 1) == 0)
        return logged(connection.drive, entry, kErrorRefused);
    // The unused opcode bytes must unmask to zero: a record scrambled with another mask shows here.
    for (std::size_t i = 3 + count; i < kRegistrationSize; ++i)
        if (record[i] != 0)
            return logged(connection.drive, entry, kErrorRefused);
    // A registration replaces the set and does not add to it. A count of 0 is accepted and leaves
    // no opcode allowed.
    connection.opcodes.reset();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t opcode = record[3 + i] ^ key;
        entry.opcodes.push_back(opcode);
        connection.opcodes.set(opcode);
    }
    return logged(connection.drive, entry, kSuccess);
}

int SimUserClient::callStructureIStructureO(ConnectionHandle handle, std::uint32_t selector,
                                            const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                                            std::size_t& outputSize)
{
    // Taken before the lock, so that time spent waiting for it also counts towards the pace.
    const auto started = std::chrono::steady_clock::now();
    Connection connection;
    {
        std::lock_guard lock(mContext.mutex());
        const auto it = mConnections.find(handle);
        if (it == mConnections.end())
            return kErrorNotFound;
        if (selector != kSelectorExecute)
            return kErrorBadArgument;
        // A copy, because another thread may close or change the connection once the lock is gone.
        // The command runs with the opcodes registered at this moment.
        connection = it->second;
    }
    // The command runs outside the lock that every call of every drive takes, so that drives
    // written at once do not queue behind each other's data.
    std::chrono::microseconds pace{0};
    const int result = execute(handle, connection, input, inputSize, output, outputSize, pace);
    // A slow drive keeps its caller waiting, not the other drives: the wait comes after the locks
    // they share, and what the command already took counts towards it.
    if (pace.count() > 0)
        std::this_thread::sleep_until(started + pace);
    return result;
}

// Checks the command record, runs the command in a store update and fills the result. The return
// value tells whether the driver delivered the command. A drive that answers with an error status
// still gives kSuccess, with the status and sense data in output.
int SimUserClient::execute(ConnectionHandle handle, const Connection& connection, const std::uint8_t* input,
                           std::size_t inputSize, std::uint8_t* output, std::size_t& outputSize,
                           std::chrono::microseconds& pace)
{
    SimLogEntry entry;
    entry.kind = SimLogEntry::Kind::Command;
    entry.connection = handle;
    if (!input || inputSize != kCommandRecordSize || !output || outputSize < kResultSize)
        return logged(connection.drive, entry, kErrorBadArgument);

    // The fields are copied with memcpy because the record is a byte array with no promise of
    // alignment.
    std::memcpy(entry.cdb.data(), input + kCommandCdbOffset, entry.cdb.size());
    entry.cdbLength = input[kCommandCdbLengthOffset];
    entry.direction = input[kCommandDirectionOffset];
    entry.attribute = input[kCommandAttributeOffset];
    std::uint64_t address = 0;
    std::memcpy(&address, input + kCommandAddressOffset, sizeof address);
    std::memcpy(&entry.length, input + kCommandLengthOffset, sizeof entry.length);

    // The driver checks the record before the drive sees anything.
    const bool dataPhase = entry.direction != kDirectionNone;
    // The direction and length must agree: a data phase needs both a buffer and a length, and a
    // command without one must have length 0.
    if (entry.cdbLength == 0 || entry.cdbLength > entry.cdb.size() || entry.direction > kDirectionToDrive
        || (dataPhase && (address == 0 || entry.length == 0)) || (!dataPhase && entry.length != 0))
        return logged(connection.drive, entry, kErrorBadArgument);
    if (!connection.opcodes.test(entry.opcode()))
        return logged(connection.drive, entry, kErrorRefused);

    SimCommand command;
    command.cdb = entry.cdb.data();
    command.cdbLength = entry.cdbLength;
    command.direction = entry.direction;
    // The record carries the buffer's address as a 64-bit number. It is used directly as a
    // pointer, so it must be valid in this process for length bytes until the call returns.
    command.buffer = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
    command.length = entry.length;

    SimAnswer answer;
    bool vanished = false;
    std::string error;
    const bool stored = mContext.store().update(
        [&](SimDescription& description) {
            SimDrive* drive = description.drive(connection.drive);
            if (!drive || !drive->present) {
                answer.result = kErrorNoDevice;
                return false;
            }
            bool changed = false;
            if (drive->faults.vanishAfter) {
                // The counter is the number of commands still let through. With 2, two commands
                // run and bring it to 0, and the third makes the drive vanish without reaching the
                // firmware.
                if (*drive->faults.vanishAfter == 0) {
                    drive->present = false;
                    // Cleared so that a drive made present again does not vanish at its next
                    // command. A pending ejection is dropped along with it.
                    drive->faults.vanishAfter.reset();
                    drive->ejectDueMs.reset();
                    answer.result = kErrorNoDevice;
                    vanished = true;
                    return true;
                }
                --*drive->faults.vanishAfter;
                // The countdown has to be saved even when the command itself changes nothing.
                changed = true;
            }
            answer = mFirmware.execute(*drive, command);
            const std::uint64_t rate = entry.opcode() == kVendorWrite ? drive->faults.writeRate
                                       : entry.opcode() == kVendorRead ? drive->faults.readRate
                                                                        : 0;
            // The rate is in bytes per second: 1000000 bytes at a rate of 4000000 give 250000
            // microseconds. The cast keeps the multiplication in 64 bits, since 5000 bytes already
            // exceed 32 bits here. Opcodes other than the vendor read and write have rate 0 and no
            // wait.
            if (rate > 0)
                pace = std::chrono::microseconds(std::uint64_t(answer.transferred) * 1000000 / rate);
            return changed || answer.stateChanged;
        },
        error);
    // Replaces whatever the firmware answered, because a change that could not be stored must not
    // be reported as done.
    if (!stored)
        answer.result = kErrorIO;
    // Logged before the command's own entry, so the log shows the drive going away and then the
    // command that failed.
    if (vanished) {
        SimLogEntry gone;
        gone.kind = SimLogEntry::Kind::Vanish;
        gone.detail = "the drive went away";
        mContext.store().appendLog(connection.drive, gone);
    }
    // output and outputSize are left untouched on this path; they are filled only for kSuccess.
    if (answer.result != kSuccess)
        return logged(connection.drive, entry, answer.result);

    std::memset(output, 0, kResultSize);
    output[kResultStatusOffset] = answer.status;
    std::memcpy(output + kResultSenseOffset, answer.sense.data(), kSenseSize);
    std::memcpy(output + kResultTransferredOffset, &answer.transferred, sizeof answer.transferred);
    outputSize = kResultSize;
    entry.status = answer.status;
    entry.sense = answer.sense;
    entry.transferred = answer.transferred;
    return logged(connection.drive, entry, kSuccess);
}

int SimUserClient::callScalarIScalarO(ConnectionHandle handle, std::uint32_t selector)
{
    std::lock_guard lock(mContext.mutex());
    const auto it = mConnections.find(handle);
    if (it == mConnections.end())
        return kErrorNotFound;
    if (selector != kSelectorRelease)
        return kErrorBadArgument;
    SimLogEntry entry;
    entry.kind = SimLogEntry::Kind::Release;
    entry.connection = handle;
    if (!drivePresent(it->second.drive))
        return logged(it->second.drive, entry, kErrorNoDevice);
    // Only the opcodes go. The connection stays open, and its commands are refused until it
    // registers again.
    it->second.opcodes.reset();
    return logged(it->second.drive, entry, kSuccess);
}

// Works for an absent drive too, unlike registering and releasing, so a connection can be closed
// after its drive has vanished.
int SimUserClient::close(ConnectionHandle handle)
{
    std::lock_guard lock(mContext.mutex());
    const auto it = mConnections.find(handle);
    if (it == mConnections.end())
        return kErrorNotFound;
    SimLogEntry entry;
    entry.kind = SimLogEntry::Kind::Close;
    entry.connection = handle;
    // Read before the erase, which invalidates the iterator.
    const int drive = it->second.drive;
    mConnections.erase(it);
    return logged(drive, entry, kSuccess);
}

int SimUserClient::openConnections() const
{
    std::lock_guard lock(mContext.mutex());
    return int(mConnections.size());
}

} // namespace KivaPlatform::Sim
