// The updater's one window: the package version in the title, the KIVA drives in a combo box,
// progress and status of the update, and the update and Quit buttons.
#pragma once

#include "ui_cKIVAUpdater.h"

#include "DriveList.h"
#include "DriveStates.h"
#include "PackageSearch.h"

#include "DriveInfo.h"
#include "ScsiDrivesManager.h"
#include "cQPackage.h"

#include "cKIVAThread.h"

#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <list>
#include <optional>
#include <string>

class DriveListWatcher;
class QCloseEvent;
class QLabel;

class cKIVAUpdater : public QWidget
{
    Q_OBJECT

public:
    explicit cKIVAUpdater(QWidget* parent = nullptr);
    ~cKIVAUpdater() override;

    // Where setup looks for the package: the file given, or without one kivaupdate.cab (else
    // .kivaupdate.cab) in the current directory and then in each folder. By default the
    // folders are the data folder installed with the program.
    void SetPackageSearch(const QString& path, const QStringList& folders);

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
    bool RefuseOlderPackage(const TavexScsiLib::spDriveInfo& drive, const QString& identity);
    // The version line of the notice under the group box; the title bar of a window this narrow
    // cuts the title.
    void ShowPackageVersion();
    // The label under the list follows the current drive.
    void ShowCurrentDrive();
    void SetPhase(cKIVAThread::Phase phase);
    // The status line during the writing: the phase, the bar's percentage and the time left.
    void ShowProgress();
    // After a dialog, the keyboard goes back to the list (or the update button), never to Quit.
    void FocusList();
    // The update button's text without its mnemonic marker: the verb of every message.
    QString Verb() const;

    Ui_cKIVAUpdaterClass mUi;
    QLabel* mDriveLabel;          // under the list: the current drive's serial, capacity and state
    DriveList mDrives;            // the texts of the list's items
    DriveStates mDriveStates;     // what the list says of each drive beside its identity
    TavexScsiLib::ScsiDrivesManager mDrivesManager;
    std::list<TavexScsiLib::spDriveInfo> mDriveList;
    QSet<QString> mSharedSerials; // serials that more than one listed drive reports
    std::string mUpdatingDrive;   // the unique id of the drive being (or last) updated
    QString mUpdatingIdentity;    // that drive as the list names it
    cQPackage mPackage;
    PackageSearch mPackageSearch; // where the package is looked for, and what was found
    QString mTitleFormat;
    int mPackageVersion;
    cKIVAThread* mWorker;
    std::optional<cKIVAThread::Phase> mPhase; // the stage of the update under way, once known
    QElapsedTimer mPhaseClock;                // since that stage began
    DriveListWatcher* mDriveWatcher = nullptr;
    bool mRefreshPending = false; // the drives changed while the list could not follow
};
