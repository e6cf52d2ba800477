#include "DriveListWatcher.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <QStringList>

DriveListWatcher::DriveListWatcher(std::unique_ptr<KivaPlatform::DriveMonitor> monitor, QObject* parent)
    : QObject(parent), mMonitor(std::move(monitor))
{
    mSettle.setSingleShot(true);
    mSettle.setInterval(kSettleMs);
    connect(&mSettle, &QTimer::timeout, this, &DriveListWatcher::check);
    if (!mMonitor)
        return;

    if (const int descriptor = mMonitor->eventDescriptor(); descriptor >= 0) {
        mNotifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        // The events are read at once (the notifier fires as long as they are pending) and
        // judged when the burst has settled.
        connect(mNotifier, &QSocketNotifier::activated, this, [this] {
            if (mMonitor->drivesChanged())
                mPendingChange = true;
            noteEvent();
        });
    }
    QStringList paths;
    for (const std::string& path : mMonitor->watchedPaths())
        paths << QString::fromStdString(path);
    if (!paths.isEmpty()) {
        mWatcher = new QFileSystemWatcher(this);
        mWatcher->addPaths(paths);
        auto changed = [this, paths](const QString&) {
            // A file replaced by a rename drops out of the watch: watch its successor.
            for (const QString& path : paths) {
                if (!mWatcher->files().contains(path) && !mWatcher->directories().contains(path)
                    && QFileInfo::exists(path))
                    mWatcher->addPath(path);
            }
            noteEvent();
        };
        connect(mWatcher, &QFileSystemWatcher::fileChanged, this, changed);
        connect(mWatcher, &QFileSystemWatcher::directoryChanged, this, changed);
    }
}

DriveListWatcher::~DriveListWatcher() = default;

void DriveListWatcher::noteEvent()
{
    mSettle.start();
}

void DriveListWatcher::check()
{
    // Paths say only that something changed: the monitor tells whether it was the drives.
    const bool changed = mPendingChange || (mWatcher && mMonitor->drivesChanged());
    mPendingChange = false;
    if (changed)
        emit drivesChanged();
}
