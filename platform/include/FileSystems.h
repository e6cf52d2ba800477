// Mounted file systems, the system version and volume ejection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KivaPlatform {

struct MountRecord
{
    std::string mountedFrom;   // the device, such as "/dev/disk3s1"
    std::string mountedOn;     // the directory
    std::int64_t blockSize = 0;
    std::int64_t totalBlocks = 0;
    std::int64_t freeBlocks = 0;
};

// A volume as the file-system services name it; 0 is none.
using VolumeId = std::int32_t;

class FileSystems
{
public:
    virtual ~FileSystems() = default;

    virtual int mountedFileSystems(std::vector<MountRecord>& records) = 0;

    // The system version as packed decimal digits (0x1030 for 10.3.0). Systems from 0x1030 on
    // eject synchronously.
    virtual std::uint32_t systemVersion() = 0;

    // Resolves a directory to a canonical reference; non-zero when it does not exist.
    virtual int makePathRef(const std::string& path, std::string& pathRef) = 0;

    // The volume holding a resolved path.
    virtual int volumeOfPath(const std::string& pathRef, VolumeId& volume) = 0;

    // Unmounts and ejects the volume and the other volumes of its device; 0 when done.
    virtual int ejectVolume(VolumeId volume) = 0;

    // Starts the same ejection in the background; 0 when started.
    virtual int ejectVolumeInBackground(VolumeId volume) = 0;
};

} // namespace KivaPlatform
