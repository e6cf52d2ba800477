// Follows the simulated drives through the state directory: any program that attaches, removes
// or changes a drive replaces the description file there.
#pragma once

#include "DriveMonitor.h"
#include "SimStateStore.h"

#include <QByteArray>

namespace KivaPlatform::Sim {

class SimDriveMonitor final : public DriveMonitor
{
public:
    explicit SimDriveMonitor(const std::string& directory);

    // The directory (the description is replaced by a rename into it) and the description file.
    std::vector<std::string> watchedPaths() const override;
    // True when the drives as the registry shows them differ from the last look; the description
    // also changes with every mount, fault and ejection, which the drive list does not show.
    bool drivesChanged() override;

    // What of the description the drive list depends on, one line per drive.
    static QByteArray drivesFingerprint(const SimDescription& description);

private:
    QByteArray currentFingerprint() const;

    SimStateStore mStore;
    QByteArray mLast;
};

} // namespace KivaPlatform::Sim
