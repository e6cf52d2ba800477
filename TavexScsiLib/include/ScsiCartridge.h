// The cartridge switch of the maker's cartridge drives.
#pragma once

#include "ScsiTavexVendor.h"

namespace TavexScsiLib {

extern const unsigned char scsicartridge_cmd[1];

class ScsiCartridge : public ScsiTavexVendor
{
public:
    explicit ScsiCartridge(const spDriveInfo& driveInfo);

    bool RegisterCommands(const std::list<unsigned char>& opcodes) override;

    bool SwapCartridge(bool first, bool second);
    // first: the drive is on cartridge 1; second: bit 1 of the volume flags is clear. After a
    // failed query they are false and true.
    bool GetCurrentCartridgeInfo(bool& first, bool& second);
};

} // namespace TavexScsiLib
