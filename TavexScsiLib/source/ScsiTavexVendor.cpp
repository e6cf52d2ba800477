/*
 * Adds the vendor commands: switching raw mode, querying volume information, and raw capacity,
 * read and write. The raw transfers depend on rawEnabled, a cached copy of the drive's mode, and
 * are refused without a command while it is false. EnableRaw or IsRawEnabled therefore has to set
 * the cache first. Transfers and capacity reuse the base class's builders with vendor opcodes,
 * while mode switches go through SendGuarded.
 */
#include "ScsiTavexVendor.h"

#include "ScsiCdb.h"

#include <limits>

namespace TavexScsiLib {

namespace Protocol = KivaPlatform::Protocol;

const unsigned char ScsiTavexVendor_cmd[5] = {
    Protocol::kQueryVolumeInfo, Protocol::kEnableRaw, Protocol::kVendorRead,
    Protocol::kVendorWrite,     Protocol::kVendorCapacity,
};

namespace {

constexpr std::uint8_t kRawParameters = 0x07;
constexpr std::uint8_t kRawEnableBit = 0x10;
constexpr unsigned char kRawEnabledFlag = 0x01;

} // namespace

ScsiTavexVendor::ScsiTavexVendor(const spDriveInfo& driveInfo) : ScsiGeneric(driveInfo) {}

bool ScsiTavexVendor::RegisterCommands(const std::list<unsigned char>& opcodes)
{
    std::list<unsigned char> all(opcodes);
    // The base class adds its own opcodes in turn, so a ScsiTavexVendor registers 5 + 7 = 12 plus
    // those passed in.
    for (unsigned char opcode : ScsiTavexVendor_cmd)
        all.push_front(opcode);
    return ScsiGeneric::RegisterCommands(all);
}

bool ScsiTavexVendor::SendGuarded(std::uint8_t opcode, std::uint8_t parameters, std::uint8_t mask)
{
    ResetCommand();
    // mask is XORed with the parameters to form the check byte, so each opcode needs its own
    // matching mask from the protocol.
    const auto cdb = makeGuardedCdb(opcode, parameters, mask);
    SetCdb(cdb.data(), cdb.size());
    return SendAndCheck();
}

bool ScsiTavexVendor::EnableRaw(bool enable, bool cacheOnly)
{
    // Updates only this object's copy, without asking the drive; useful when the mode is already
    // known, for instance from another object for the same drive.
    if (cacheOnly) {
        rawEnabled = enable;
        return true;
    }
    // Enabling sends 0x07 | 0x10 = 0x17, disabling sends 0x07.
    const std::uint8_t parameters = kRawParameters | (enable ? kRawEnableBit : 0);
    if (!SendGuarded(Protocol::kEnableRaw, parameters, Protocol::kEnableRawMask))
        return false;
    // Set only after the drive has accepted the command, so a failure leaves the cache at the
    // earlier mode.
    rawEnabled = enable;
    return true;
}

bool ScsiTavexVendor::QueryVolumeInfo(ktbaseVolumeInfo_t& info)
{
    ResetCommand();
    const unsigned char cdb[6] = {Protocol::kQueryVolumeInfo};
    SetCdb(cdb, sizeof cdb);
    // The answer lands directly in the struct, so its size and member layout must match the bytes
    // the drive sends.
    mCommand.buffer = &info;
    mCommand.length = sizeof info;
    return SendAndCheck();
}

bool ScsiTavexVendor::IsRawEnabled(bool& enabled)
{
    ktbaseVolumeInfo_t info;
    if (!QueryVolumeInfo(info)) {
        // Only the output is cleared; the cached mode survives a failed query.
        enabled = false;
        return false;
    }
    rawEnabled = (info.flags & kRawEnabledFlag) != 0;
    enabled = rawEnabled;
    return true;
}

bool ScsiTavexVendor::CapacityV(unsigned int& blocks, unsigned int& blockSize)
{
    // Returns with blocks and blockSize untouched, whereas a failure inside SendCapacity sets both
    // to 0.
    if (!rawEnabled)
        return false;
    return SendCapacity(Protocol::kVendorCapacity, blocks, blockSize);
}

bool ScsiTavexVendor::CapacityV(std::uint64_t& blocks, unsigned int& blockSize)
{
    if (!rawEnabled)
        return false;
    return SendCapacity(Protocol::kVendorCapacity, blocks, blockSize);
}

bool ScsiTavexVendor::ReadV(unsigned int lba, unsigned int count, void* buffer, unsigned long bytes)
{
    // Checked before narrowing: where unsigned long has 64 bits, 0x100000200 bytes would otherwise
    // shrink to 0x200.
    if (!rawEnabled || bytes > std::numeric_limits<std::uint32_t>::max())
        return false;
    return PrepareBlockTransfer(Protocol::kVendorRead, lba, count, buffer, static_cast<std::uint32_t>(bytes), false)
        && SendAndCheck();
}

bool ScsiTavexVendor::WriteV(unsigned int lba, unsigned int count, const void* buffer, unsigned long bytes)
{
    if (!rawEnabled || bytes > std::numeric_limits<std::uint32_t>::max())
        return false;
    return PrepareBlockTransfer(Protocol::kVendorWrite, lba, count, buffer, static_cast<std::uint32_t>(bytes), true)
        && SendAndCheck();
}

} // namespace TavexScsiLib
