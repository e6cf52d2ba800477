// The maker's vendor commands: vendor access, the volume query, and the vendor area's capacity,
// reads and writes.
#pragma once

#include "ScsiGeneric.h"

namespace TavexScsiLib {

// The 2-byte answer of the volume query.
struct ktbaseVolumeInfo_t
{
    unsigned char cartridge = 0; // the current cartridge
    unsigned char flags = 0;     // bit 0: vendor access on; bit 1: see GetCurrentCartridgeInfo
};
static_assert(sizeof(ktbaseVolumeInfo_t) == 2);

extern const unsigned char ScsiTavexVendor_cmd[5];

// As in ScsiGeneric, the commands succeed only when the driver ran them and the drive answered
// GOOD. The vendor area's capacity, reads and writes are refused without a command until this
// object knows vendor access is on.
class ScsiTavexVendor : public ScsiGeneric
{
public:
    explicit ScsiTavexVendor(const spDriveInfo& driveInfo);

    bool RegisterCommands(const std::list<unsigned char>& opcodes) override;

    // Switches vendor access on or off; with cacheOnly, only records the state without sending.
    bool EnableRaw(bool enable, bool cacheOnly);
    bool QueryVolumeInfo(ktbaseVolumeInfo_t& info);
    // Asks the drive whether vendor access is on; enabled is false when the query fails.
    bool IsRawEnabled(bool& enabled);
    bool CapacityV(unsigned int& blocks, unsigned int& blockSize);
    bool CapacityV(std::uint64_t& blocks, unsigned int& blockSize);
    bool ReadV(unsigned int lba, unsigned int count, void* buffer, unsigned long bytes);
    bool WriteV(unsigned int lba, unsigned int count, const void* buffer, unsigned long bytes);

    bool RawEnabled() const { return rawEnabled; }

protected:
    // Sends a guarded 6-byte command without data.
    bool SendGuarded(std::uint8_t opcode, std::uint8_t parameters, std::uint8_t mask);

    bool rawEnabled = false;
};

} // namespace TavexScsiLib
