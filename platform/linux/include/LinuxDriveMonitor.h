// Device events from udev: SCSI generic nodes added or removed, read through libudev's monitor
// on a netlink socket that an event loop can watch.
#pragma once

#include "DriveMonitor.h"

struct udev;
struct udev_monitor;

namespace KivaPlatform {

class LinuxDriveMonitor final : public DriveMonitor
{
public:
    // A monitor that is not connected (no udev, no netlink socket) reports no events and has no
    // descriptor; the drive list then changes only when it is refreshed by hand.
    LinuxDriveMonitor();
    ~LinuxDriveMonitor() override;
    LinuxDriveMonitor(const LinuxDriveMonitor&) = delete;
    LinuxDriveMonitor& operator=(const LinuxDriveMonitor&) = delete;

    bool connected() const { return mMonitor != nullptr; }
    int eventDescriptor() const override;
    // Reads every pending event; true when a node was added, removed or changed.
    bool drivesChanged() override;

private:
    udev* mUdev = nullptr;
    udev_monitor* mMonitor = nullptr;
};

} // namespace KivaPlatform
