// A device's major and minor number, as sysfs and the mount table write them ("8:17").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace KivaPlatform {

struct DeviceNumber
{
    std::uint32_t major = 0;
    std::uint32_t minor = 0;

    friend bool operator==(const DeviceNumber&, const DeviceNumber&) = default;
    friend auto operator<=>(const DeviceNumber&, const DeviceNumber&) = default;

    std::string text() const { return std::to_string(major) + ":" + std::to_string(minor); }
};

// "8:17", optionally followed by a line end; nullopt for anything else.
std::optional<DeviceNumber> parseDeviceNumber(std::string_view text);

// Packs a device number into 32 bits the way the kernel does for old interfaces (major below
// 4096, minor below 2^20); nullopt when it does not fit. 0 stands for no device.
std::optional<std::uint32_t> packDeviceNumber(DeviceNumber device);
DeviceNumber unpackDeviceNumber(std::uint32_t packed);

} // namespace KivaPlatform
