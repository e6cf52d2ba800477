/*
 * Converts block device numbers between the "major:minor" text, the pair, and one 32-bit value
 * that LinuxFileSystems uses as its volume id.
 */
#include "DeviceNumber.h"

#include <charconv>

namespace KivaPlatform {
namespace {

bool parseNumber(std::string_view text, std::uint32_t& value)
{
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

std::optional<DeviceNumber> parseDeviceNumber(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    DeviceNumber device;
    if (!parseNumber(text.substr(0, colon), device.major) || !parseNumber(text.substr(colon + 1), device.minor))
        return std::nullopt;
    return device;
}

std::optional<std::uint32_t> packDeviceNumber(DeviceNumber device)
{
    // Major has 12 bits of room and minor 20. 0:0 is refused because it would pack to 0, which
    // ejectVolume takes as no volume.
    if (device.major >= 4096 || device.minor >= (1u << 20) || device == DeviceNumber{})
        return std::nullopt;
    // The low 8 bits of minor stay at the bottom, major sits above them and the rest of minor goes
    // on top: 8:17 gives 0x811, 8:256 gives 0x100800.
    return (device.minor & 0xFFu) | (device.major << 8) | ((device.minor & ~0xFFu) << 12);
}

DeviceNumber unpackDeviceNumber(std::uint32_t packed)
{
    return {(packed >> 8) & 0xFFFu, (packed & 0xFFu) | ((packed >> 12) & 0xFFF00u)};
}

} // namespace KivaPlatform
