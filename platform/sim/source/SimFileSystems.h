// The mount table of the simulated drives (beside the system's own volume), the system version,
// and ejection of a drive's volumes, at once or in the background.
#pragma once

#include "FileSystems.h"

namespace KivaPlatform::Sim {

class SimContext;
struct SimDescription;

class SimFileSystems final : public FileSystems
{
public:
    explicit SimFileSystems(SimContext& context);

    int mountedFileSystems(std::vector<MountRecord>& records) override;
    std::uint32_t systemVersion() override;
    int makePathRef(const std::string& path, std::string& pathRef) override;
    int volumeOfPath(const std::string& pathRef, VolumeId& volume) override;
    int ejectVolume(VolumeId volume) override;
    int ejectVolumeInBackground(VolumeId volume) override;

    // The volume of the system itself, mounted on "/", which cannot be ejected.
    static constexpr VolumeId kSystemVolume = 1;
    // Volume numbers of the drives' partitions: (drive id + 1) * 100 + partition number.
    static VolumeId volumeId(int drive, std::size_t partition) { return VolumeId((drive + 1) * 100 + int(partition) + 1); }

private:
    struct Mounted
    {
        VolumeId volume;
        int drive;
        MountRecord record;
    };
    std::vector<Mounted> mountTable(const SimDescription& description) const;
    int eject(VolumeId volume, bool background);

    SimContext& mContext;
};

} // namespace KivaPlatform::Sim
