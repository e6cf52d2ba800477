// Ejecting a drive's mounted volumes through the file-system services before its hidden area is
// rewritten. No SCSI command is sent here.
#include "ScsiEnvironment.h"

#include "DriveEntryMacOSX.h"
#include "EnumerateDrives.h"
#include "OutsideText.h"
#include "VolumeAnnouncements.h"

#include "Backend.h"
#include "PlatformResult.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace TavexScsiLib {

namespace {

// From this system version on, ejection is synchronous.
constexpr std::uint32_t kSynchronousEjectSince = 0x1030;
constexpr int kBackgroundPolls = 40;
constexpr std::chrono::milliseconds kPollInterval(250);

bool anyMounted(const spDriveInfo& drive)
{
    for (const auto& volume : drive->volumes) {
        if (volume->mounted)
            return true;
    }
    return false;
}

std::mutex gAnnouncerMutex;
VolumeAnnouncer gAnnouncer;

void announce(const std::string& mountPoint)
{
    // A mount point carries the volume's label, which the drive chose.
    const QByteArray shown = TavexScsiLib::printable(QString::fromLocal8Bit(mountPoint.c_str())).toLocal8Bit();
    VolumeAnnouncer announcer;
    {
        std::lock_guard lock(gAnnouncerMutex);
        announcer = gAnnouncer;
    }
    if (announcer) {
        announcer(" will fseject volume mounted at " + shown.toStdString());
        return;
    }
    std::printf(" will fseject volume mounted at %s\n", shown.constData());
    std::fflush(stdout);
}

} // namespace

void setVolumeAnnouncer(VolumeAnnouncer announcer)
{
    std::lock_guard lock(gAnnouncerMutex);
    gAnnouncer = std::move(announcer);
}

bool ScsiEnvironment::Eject(EjectionLevel)
{
    if (!drive)
        return false;
    if (KivaPlatform::currentBackend()->fileSystems().systemVersion() >= kSynchronousEjectSince)
        return EjectSynchronously();
    return EjectInBackground();
}

// A drive none of whose volumes is mounted is free. Otherwise each mounted volume is ejected in
// turn (which usually takes the drive's other volumes with it) until a fresh listing shows none
// of them mounted; a volume is tried once. A drive whose volumes cannot be listed is not free:
// an empty list would say nothing about what is still mounted.
bool ScsiEnvironment::EjectSynchronously()
{
    KivaPlatform::FileSystems& fileSystems = KivaPlatform::currentBackend()->fileSystems();
    if (!EnumerateVolumes(drive))
        return false;
    if (!anyMounted(drive))
        return true;

    std::set<std::pair<std::string, std::string>> tried;
    for (;;) {
        spDriveVolume next;
        for (const auto& volume : drive->volumes) {
            if (volume->mounted && !tried.count({volume->devicePath, volume->mountPoint})) {
                next = volume;
                break;
            }
        }
        if (!next)
            return false;
        tried.insert({next->devicePath, next->mountPoint});

        std::string pathRef;
        if (fileSystems.makePathRef(next->mountPoint, pathRef) != KivaPlatform::kSuccess)
            continue;
        announce(next->mountPoint);
        KivaPlatform::VolumeId volumeId = 0;
        if (fileSystems.volumeOfPath(pathRef, volumeId) != KivaPlatform::kSuccess)
            continue;
        if (fileSystems.ejectVolume(volumeId) != KivaPlatform::kSuccess)
            continue;
        if (!EnumerateVolumes(drive))
            return false;
        if (!anyMounted(drive))
            return true;
    }
}

bool ScsiEnvironment::EjectInBackground()
{
    auto backend = KivaPlatform::currentBackend();
    KivaPlatform::FileSystems& fileSystems = backend->fileSystems();
    EnumerateVolumes(drive);

    bool tried = false;
    bool started = false;
    const auto volumes = drive->volumes;
    for (const auto& volume : volumes) {
        if (!volume->mounted)
            continue;
        tried = true;
        std::string pathRef;
        if (fileSystems.makePathRef(volume->mountPoint, pathRef) != KivaPlatform::kSuccess)
            continue;
        announce(volume->mountPoint);
        KivaPlatform::VolumeId volumeId = 0;
        if (fileSystems.volumeOfPath(pathRef, volumeId) != KivaPlatform::kSuccess)
            continue;
        if (fileSystems.ejectVolumeInBackground(volumeId) == KivaPlatform::kSuccess)
            started = true;
    }

    if (drive->entry) {
        if (auto* entry = dynamic_cast<DriveEntryMacOSX*>(TavexSDK::GetImpl(drive->entry)))
            backend->registry().requestProbe(entry->service);
    }

    if (!tried)
        return true;
    if (!started)
        return false;
    for (int poll = 0; poll < kBackgroundPolls; ++poll) {
        backend->sleepFor(kPollInterval);
        EnumerateVolumes(drive);
        if (!anyMounted(drive))
            return true;
    }
    return false;
}

} // namespace TavexScsiLib
