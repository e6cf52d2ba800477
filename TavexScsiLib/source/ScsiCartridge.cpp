/*
 * Adds cartridge switching to the vendor commands: a swap goes out as a guarded command, and the
 * current state is decoded from the volume information that the base class queries. The swap
 * opcode joins the list passed down the RegisterCommands chain, which ends in ScsiEnvironment.
 */
#include "ScsiCartridge.h"

namespace TavexScsiLib {

namespace Protocol = KivaPlatform::Protocol;

const unsigned char scsicartridge_cmd[1] = {Protocol::kSwapCartridge};

namespace {

constexpr std::uint8_t kSwapParameters = 0x06;
constexpr std::uint8_t kSwapSecondBit = 0x01;
constexpr std::uint8_t kSwapNotFirstBit = 0x08;
constexpr unsigned char kFirstCartridge = 1;
constexpr unsigned char kSecondClearedFlag = 0x02;

} // namespace

ScsiCartridge::ScsiCartridge(const spDriveInfo& driveInfo) : ScsiTavexVendor(driveInfo) {}

bool ScsiCartridge::RegisterCommands(const std::list<unsigned char>& opcodes)
{
    std::list<unsigned char> all(opcodes);
    for (unsigned char opcode : scsicartridge_cmd)
        all.push_front(opcode);
    return ScsiTavexVendor::RegisterCommands(all);
}

bool ScsiCartridge::SwapCartridge(bool first, bool second)
{
    // first=true, second=false sends 0x06; first=false, second=true sends 0x06 | 0x01 | 0x08 =
    // 0x0F.
    std::uint8_t parameters = kSwapParameters;
    if (second)
        parameters |= kSwapSecondBit;
    if (!first)
        parameters |= kSwapNotFirstBit;
    return SendGuarded(Protocol::kSwapCartridge, parameters, Protocol::kSwapCartridgeMask);
}

bool ScsiCartridge::GetCurrentCartridgeInfo(bool& first, bool& second)
{
    ktbaseVolumeInfo_t info;
    const bool answered = QueryVolumeInfo(info);
    // Both outputs are set even on failure, from a reset record instead of partial data, so check
    // the return value first.
    if (!answered)
        info = ktbaseVolumeInfo_t{};
    first = info.cartridge == kFirstCartridge;
    // The bit is inverted: 0x02 set means second is false.
    second = (info.flags & kSecondClearedFlag) == 0;
    return answered;
}

} // namespace TavexScsiLib
