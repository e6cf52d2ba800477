// The updater's one window: the package version in the title, the KIVA drives in a combo box,
// progress and status of the update, and the update and Quit buttons.
#pragma once

#include "ui_cKIVAUpdater.h"

#include "DriveInfo.h"
#include "PackageTrust.h"
#include "ScsiDrivesManager.h"
#include "cQPackage.h"

#include <QSet>
#include <QString>
#include <QWidget>

#include <string>

#include <list>

class cKIVAThread;
class DriveListWatcher;
class QCloseEvent;

class cKIVAUpdater : public QWidget
{
    Q_OBJECT

public:
    explicit cKIVAUpdater(QWidget* parent = nullptr);
    ~cKIVAUpdater() override;

    // Loads the package, titles the window and fills the device list. False, after telling the
    // user, when the package cannot be used.
    bool setup();
    // Opens and checks the package and chooses the title format.
    bool LoadPackage();
    // Rebuilds the combo box from a fresh enumeration; always true.
    bool UpdateDeviceList();
    // The list follows the drives: a change the platform reports rebuilds it, keeping the chosen
    // drive chosen while it is attached. While an update is under way (from the confirmation on)
    // the rebuild waits until the update is over.
    void FollowDrives();
    // Makes the listed drive with this serial (or other unique id) current; false when none is.
    bool SelectDrive(const std::string& uniqueId);
    // Names the drives whose last update began writing and never finished.
    void ReportUnfinishedUpdates();
    // Enables or disables the update button and the combo box together.
    void EnableControls(bool enabled);

protected:
    // The window cannot be closed while an update runs.
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_kivaListCB_activated(int index);
    void on_updateBtn_clicked();
    void on_quitBtn_clicked();
    void on_set_message(QString message);
    void on_set_progess(int value);
    void on_update_finished();

private:
    // True, after telling the user, while an update is in progress.
    bool RefuseWhileUpdating();
    // True, after telling the user, when the package is older than the one the drive last got.
    bool RefuseOlderPackage(const TavexScsiLib::spDriveInfo& drive);

    Ui_cKIVAUpdaterClass mUi;
    TavexScsiLib::ScsiDrivesManager mDrivesManager;
    std::list<TavexScsiLib::spDriveInfo> mDriveList;
    QSet<QString> mSharedSerials; // serials that more than one listed drive reports
    std::string mUpdatingDrive;   // the unique id of the drive being (or last) updated
    cQPackage mPackage;
    QString mTitleFormat;
    int mPackageVersion;
    PackageTrust::Verdict mTrust; // what the package's signature showed
    cKIVAThread* mWorker;
    DriveListWatcher* mDriveWatcher = nullptr;
    bool mRefreshPending = false; // the drives changed while the list could not follow
};
