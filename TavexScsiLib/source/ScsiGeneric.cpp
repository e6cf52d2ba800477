/*
 * Builds the standard SCSI commands and sends them through ScsiEnvironment. The commands share
 * mCommand and mStatus: each one resets both, sets the command block, adds a buffer and length if
 * data moves, and sends. That order matters, since the reset wipes whatever was set before it.
 * mStatus keeps the last answer for LastStatusText, so one object cannot serve two commands at the
 * same time.
 */
#include "ScsiGeneric.h"

#include "ScsiCdb.h"
#include "ScsiNames.h"

#include <algorithm>
#include <cstring>

namespace TavexScsiLib {

namespace Protocol = KivaPlatform::Protocol;

const unsigned char scsigeneric_cmd[7] = {
    Protocol::kInquiry,        Protocol::kTestUnitReady, Protocol::kStartStopUnit,
    Protocol::kPreventAllowMediumRemoval, Protocol::kReadCapacity10, Protocol::kRead10,
    Protocol::kWrite10,
};

namespace {

constexpr std::uint32_t kCommandAttribute = 2;
constexpr std::uint32_t kInquiryLength = 255;
constexpr std::uint32_t kCapacityLength = 8;

} // namespace

ScsiGeneric::ScsiGeneric(const spDriveInfo& driveInfo) : ScsiEnvironment(driveInfo) {}

bool ScsiGeneric::RegisterCommands(const std::list<unsigned char>& opcodes)
{
    std::list<unsigned char> all(opcodes);
    // push_front reverses the table: an empty list ends up with WRITE(10) first and INQUIRY last,
    // ahead of opcodes passed in by a derived class.
    for (unsigned char opcode : scsigeneric_cmd)
        all.push_front(opcode);
    return ScsiEnvironment::RegisterCommands(all);
}

void ScsiGeneric::ResetCommand()
{
    // Also drops the buffer pointer and write flag of the previous command, which would otherwise
    // turn a command without data into a transfer.
    mCommand = _ScsiCommand{};
    mStatus = _ScsiStatus{};
}

bool ScsiGeneric::SendCommand()
{
    return ScsiEnvironment::SendCommand(mCommand, mStatus);
}

bool ScsiGeneric::SendAndCheck()
{
    // Two conditions: the driver call went through, and the drive answered GOOD. After a false
    // result mStatus may hold the reason.
    return SendCommand() && mStatus.status == Protocol::kStatusGood;
}

std::string ScsiGeneric::LastStatusText() const
{
    return KivaPlatform::Scsi::describeStatus(mStatus.status, mStatus.sense);
}

void ScsiGeneric::SetCdb(const unsigned char* cdb, std::uint32_t length)
{
    // The length must fit mCommand.cdb; the command blocks built here are 6 or 10 bytes.
    std::memcpy(mCommand.cdb, cdb, length);
    mCommand.cdbLength = length;
    mCommand.attribute = kCommandAttribute;
}

bool ScsiGeneric::PrepareBlockTransfer(std::uint8_t opcode, unsigned int lba, unsigned int count,
                                       const void* buffer, std::uint32_t bytes, bool write)
{
    ResetCommand();
    // The count field of a 10-byte command has 16 bits, so a larger count is refused before the
    // cast could cut it down.
    if (count > kMaxBlocksPerCommand)
        return false;
    const auto cdb = makeBlockTransferCdb(opcode, lba, static_cast<std::uint16_t>(count));
    SetCdb(cdb.data(), cdb.size());
    mCommand.write = write;
    // The const is dropped only because one field serves both directions; write = true marks the
    // buffer as a source.
    mCommand.buffer = const_cast<void*>(buffer);
    mCommand.length = bytes;
    return true;
}

bool ScsiGeneric::Inquiry(_InquiryData& data)
{
    ResetCommand();
    // A drive may return fewer bytes than asked for; the rest then read as zero instead of old
    // contents.
    std::memset(data.bytes, 0, sizeof data.bytes);
    const unsigned char cdb[6] = {Protocol::kInquiry, 0, 0, 0, static_cast<unsigned char>(kInquiryLength), 0};
    SetCdb(cdb, sizeof cdb);
    mCommand.buffer = data.bytes;
    mCommand.length = kInquiryLength;
    return SendAndCheck();
}

bool ScsiGeneric::TestUnitReady(bool& ready)
{
    ResetCommand();
    const unsigned char cdb[6] = {Protocol::kTestUnitReady};
    SetCdb(cdb, sizeof cdb);
    if (!SendCommand())
        return false;
    // A drive that answers with another status is still a successful query: the method returns
    // true with ready = false. When sending fails, ready is left unchanged.
    ready = mStatus.status == Protocol::kStatusGood;
    return true;
}

bool ScsiGeneric::Capacity(unsigned int& blocks, unsigned int& blockSize)
{
    return SendCapacity(Protocol::kReadCapacity10, blocks, blockSize);
}

bool ScsiGeneric::Capacity(std::uint64_t& blocks, unsigned int& blockSize)
{
    return SendCapacity(Protocol::kReadCapacity10, blocks, blockSize);
}

bool ScsiGeneric::SendCapacity(std::uint8_t opcode, unsigned int& blocks, unsigned int& blockSize)
{
    std::uint64_t count = 0;
    const bool ok = SendCapacity(opcode, count, blockSize);
    // Saturates instead of wrapping: 0x100000000 blocks are reported as 0xFFFFFFFF, not 0.
    blocks = static_cast<unsigned int>(std::min<std::uint64_t>(count, 0xFFFFFFFFu));
    return ok;
}

bool ScsiGeneric::SendCapacity(std::uint8_t opcode, std::uint64_t& blocks, unsigned int& blockSize)
{
    ResetCommand();
    unsigned char data[kCapacityLength] = {};
    const unsigned char cdb[10] = {opcode};
    SetCdb(cdb, sizeof cdb);
    mCommand.buffer = data;
    mCommand.length = sizeof data;
    if (!SendAndCheck()) {
        // Both outputs are zeroed on failure, as decodeCapacity does for an unusable block size,
        // so a false result never leaves old numbers behind.
        blocks = 0;
        blockSize = 0;
        return false;
    }
    std::uint32_t size = 0;
    const bool usable = decodeCapacity(data, blocks, size);
    blockSize = size;
    return usable;
}

bool ScsiGeneric::Read10(unsigned int lba, unsigned int count, void* buffer, unsigned int bytes)
{
    return PrepareBlockTransfer(Protocol::kRead10, lba, count, buffer, bytes, false) && SendAndCheck();
}

bool ScsiGeneric::Write10(unsigned int lba, unsigned int count, const void* buffer, unsigned int bytes)
{
    return PrepareBlockTransfer(Protocol::kWrite10, lba, count, buffer, bytes, true) && SendAndCheck();
}

bool ScsiGeneric::AllowMediumRemoval()
{
    ResetCommand();
    // The prevent field in byte 4 stays 0, which allows removal.
    const unsigned char cdb[6] = {Protocol::kPreventAllowMediumRemoval};
    SetCdb(cdb, sizeof cdb);
    return SendAndCheck();
}

bool ScsiGeneric::StartStop()
{
    ResetCommand();
    // With byte 4 at 0 the start and load/eject bits are clear, so this stops the unit without
    // ejecting the medium.
    const unsigned char cdb[6] = {Protocol::kStartStopUnit};
    SetCdb(cdb, sizeof cdb);
    return SendAndCheck();
}

} // namespace TavexScsiLib
