// The standard SCSI command set.
#pragma once

#include "ScsiEnvironment.h"

#include <cstdint>
#include <list>
#include <string>

namespace TavexScsiLib {

// Standard INQUIRY data as the drive returns it (up to 255 bytes).
struct _InquiryData
{
    unsigned char bytes[255] = {};
};

// Opcodes this command set registers, in table order.
extern const unsigned char scsigeneric_cmd[7];

// Every command method returns true only when the driver ran the command and the drive answered
// GOOD; TestUnitReady alone reports a refusal through its output instead. The status and sense
// of the last command stay available through LastStatus().
class ScsiGeneric : public ScsiEnvironment
{
public:
    explicit ScsiGeneric(const spDriveInfo& driveInfo);

    bool RegisterCommands(const std::list<unsigned char>& opcodes) override;

    void ResetCommand();
    using ScsiEnvironment::SendCommand;
    // Sends the current command with the status record; true when the driver ran it.
    bool SendCommand();

    bool Inquiry(_InquiryData& data);
    // True when the driver ran the command; ready tells whether the drive answered GOOD.
    bool TestUnitReady(bool& ready);
    // The number of blocks and the block length; both 0 when the command fails or the block
    // length is 0 or above 64 KiB. The 32-bit form gives 0xFFFFFFFF for 2^32 blocks.
    bool Capacity(unsigned int& blocks, unsigned int& blockSize);
    bool Capacity(std::uint64_t& blocks, unsigned int& blockSize);
    // One command of count blocks (at most 65535) from lba; bytes is count × block size.
    bool Read10(unsigned int lba, unsigned int count, void* buffer, unsigned int bytes);
    bool Write10(unsigned int lba, unsigned int count, const void* buffer, unsigned int bytes);
    bool AllowMediumRemoval();
    bool StartStop();

    const _ScsiStatus& LastStatus() const { return mStatus; }
    // The last command's status and sense in words ("CHECK CONDITION, NOT READY, ...").
    std::string LastStatusText() const;

protected:
    // Sends the current command and judges its status: true only for GOOD.
    bool SendAndCheck();
    // Fills the current command for a transfer of count blocks; false when count does not fit
    // the 16-bit field.
    bool PrepareBlockTransfer(std::uint8_t opcode, unsigned int lba, unsigned int count,
                              const void* buffer, std::uint32_t bytes, bool write);
    // READ CAPACITY and its vendor twin: 8 bytes decoded into blocks and block size, both 0 on
    // failure.
    bool SendCapacity(std::uint8_t opcode, std::uint64_t& blocks, unsigned int& blockSize);
    // The same, with a count beyond 32 bits given as 0xFFFFFFFF.
    bool SendCapacity(std::uint8_t opcode, unsigned int& blocks, unsigned int& blockSize);
    // Places a CDB into the current command and sets the attribute every command uses.
    void SetCdb(const unsigned char* cdb, std::uint32_t length);

    _ScsiCommand mCommand;
    _ScsiStatus mStatus;
};

} // namespace TavexScsiLib
