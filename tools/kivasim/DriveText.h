// How kivasim writes a drive's values for people: sizes, versions, identity strings, faults.
#pragma once

#include "SimDescription.h"

#include <cstdint>
#include <string>

namespace Kivasim {

// "64.0 MiB"
std::string mebibytes(std::uint64_t bytes);
// A packed system version: "10.4.0 (0x1040)"
std::string versionText(std::uint32_t packed);
// In double quotes, anything but printable ASCII as \xNN.
std::string quoted(const std::string& text);
// The faults set, separated by commas; "none" for none.
std::string faultText(const KivaPlatform::Sim::SimFaults& faults);

} // namespace Kivasim
