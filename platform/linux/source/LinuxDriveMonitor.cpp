/*
 * Listens to udev for SCSI generic devices coming, going or changing. The owner waits on
 * eventDescriptor and then calls drivesChanged, which empties the queue and says whether the drive
 * list needs rebuilding. If setup fails, the descriptor is -1 and no change is reported.
 */
#include "LinuxDriveMonitor.h"

#include <libudev.h>

#include <fcntl.h>

#include <cstring>

namespace KivaPlatform {

LinuxDriveMonitor::LinuxDriveMonitor()
{
    mUdev = udev_new();
    if (!mUdev)
        return;
    // Events as udev has processed them ("udev"), so the node and its access rule are in place
    // when the list is rebuilt.
    mMonitor = udev_monitor_new_from_netlink(mUdev, "udev");
    if (!mMonitor || udev_monitor_filter_add_match_subsystem_devtype(mMonitor, "scsi_generic", nullptr) < 0
        || udev_monitor_enable_receiving(mMonitor) < 0) {
        if (mMonitor)
            udev_monitor_unref(mMonitor);
        mMonitor = nullptr;
        return;
    }
    const int descriptor = udev_monitor_get_fd(mMonitor);
    const int flags = fcntl(descriptor, F_GETFL);
    // drivesChanged reads until nothing is left; on a blocking descriptor its last read would wait
    // for the next event.
    if (flags >= 0)
        fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
}

LinuxDriveMonitor::~LinuxDriveMonitor()
{
    if (mMonitor)
        udev_monitor_unref(mMonitor);
    if (mUdev)
        udev_unref(mUdev);
}

int LinuxDriveMonitor::eventDescriptor() const
{
    // The descriptor belongs to the monitor and closes with it, so callers must not close it.
    return mMonitor ? udev_monitor_get_fd(mMonitor) : -1;
}

bool LinuxDriveMonitor::drivesChanged()
{
    if (!mMonitor)
        return false;
    bool changed = false;
    // The loop goes on after a match so that a burst of events is answered by one rebuild; each
    // device received is a reference to be released.
    while (udev_device* device = udev_monitor_receive_device(mMonitor)) {
        const char* action = udev_device_get_action(device);
        if (action
            && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0
                || std::strcmp(action, "change") == 0))
            changed = true;
        udev_device_unref(device);
    }
    return changed;
}

} // namespace KivaPlatform
