// Tells the window when the attached drives may have changed, from the platform's drive monitor:
// its event descriptor through a socket notifier and its watched paths through a file-system
// watcher. Bursts of events (a drive brings several nodes and partitions) become one signal.
#pragma once

#include "DriveMonitor.h"

#include <QObject>
#include <QTimer>

#include <memory>

class QFileSystemWatcher;
class QSocketNotifier;

class DriveListWatcher : public QObject
{
    Q_OBJECT

public:
    // Takes over the monitor; a null monitor never signals.
    explicit DriveListWatcher(std::unique_ptr<KivaPlatform::DriveMonitor> monitor, QObject* parent = nullptr);
    ~DriveListWatcher() override;

    // How long events are gathered before the monitor is asked.
    static constexpr int kSettleMs = 300;

signals:
    void drivesChanged();

private:
    void noteEvent();
    void check();

    std::unique_ptr<KivaPlatform::DriveMonitor> mMonitor;
    QSocketNotifier* mNotifier = nullptr;
    QFileSystemWatcher* mWatcher = nullptr;
    QTimer mSettle;
    bool mPendingChange = false; // a device event seen since the last signal
};
