// Reading the mount table and matching its records to a device path.
#pragma once

#include "FileSystems.h"

#include <cstdint>
#include <vector>

namespace TavexScsiLib {

// The mounted file systems now; empty when the table cannot be read.
std::vector<KivaPlatform::MountRecord> readMountTable();

// count × block size in 64 bits; the platform's counts are never negative, but a bad record
// must not turn into a huge size.
inline std::uint64_t bytesOf(std::int64_t blockSize, std::int64_t blocks)
{
    if (blockSize <= 0 || blocks <= 0)
        return 0;
    return static_cast<std::uint64_t>(blockSize) * static_cast<std::uint64_t>(blocks);
}

} // namespace TavexScsiLib
