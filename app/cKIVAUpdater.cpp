/*
 * Runs the updater's window: it loads the package, lists the attached drives, has the user confirm
 * an update and follows the worker thread that writes it. setup must succeed before the window is
 * of use, since it loads the package and starts the drive watching. The update button creates a
 * cKIVAThread, whose signals drive the status text, the progress bar and finally
 * on_update_finished, which reports the result and rebuilds the list. A non-null mWorker marks the
 * window as busy from before the confirmation until that clean-up ends; meanwhile list rebuilds
 * are postponed and quitting is refused.
 */
#include "cKIVAUpdater.h"

#include "DriveListWatcher.h"
#include "KivaDeviceList.h"
#include "QTavexMessageBox.h"
#include "UpdateJournal.h"
#include "UpdaterPackage.h"
#include "cKIVAThread.h"

#include <QBrush>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QVariant>

#include "Backend.h"

using TavexScsiLib::spDriveInfo;

namespace {

const char* const kFontFamily = "Lucida Grande";

} // namespace

cKIVAUpdater::cKIVAUpdater(QWidget* parent)
    : QWidget(parent),
      mPackage(UpdaterPackage::kTag, UpdaterPackage::kName),
      mPackageVersion(-1),
      mWorker(nullptr)
{
    TavexScsiLib::registerDriveInfoMetaType();
    // The clicked and activated slots have no connect call in this class: setupUi links them
    // through their on_object_signal names, so renaming a slot or its widget silently cuts the
    // link.
    mUi.setupUi(this);
    mUi.statusPB->setValue(0);

    mUi.label->setFont(QFont(kFontFamily, 10));
    mUi.infoGRP->setFont(QFont(kFontFamily, 11));
    for (QWidget* widget : {static_cast<QWidget*>(mUi.kivaListCB), static_cast<QWidget*>(mUi.versionLBL),
                            static_cast<QWidget*>(mUi.updateBtn), static_cast<QWidget*>(mUi.quitBtn)})
        widget->setFont(QFont(kFontFamily, 12));

    QPalette palette = this->palette();
    palette.setBrush(QPalette::Window, QBrush(QPixmap(QStringLiteral(":/images/Resources/bkgnd-metal.png"))));
    setPalette(palette);

    // Centred on the primary screen's available area, measured from its own origin.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        move((available.width() - width()) / 2, (available.height() - height()) / 2);
    }
}

cKIVAUpdater::~cKIVAUpdater() = default;

bool cKIVAUpdater::setup()
{
    // When the trust check refused the package, its own text goes into the details; otherwise they
    // report the search from the current folder.
    if (!LoadPackage()) {
        QTavexMessageBox::messageboxWithDetails(
            tr("KIVA updater error..."), tr("The package cannot be loaded."),
            tr("The package seems to be corrupted. Please reinstall the updater."),
            mTrust.refused ? mTrust.text : UpdaterPackage::searchReport(QDir::currentPath()), QMessageBox::Critical,
            QTavexMessageBox::Ok,
            QTavexMessageBox::NoButton, QTavexMessageBox::NoButton);
        return false;
    }
    setWindowTitle(UpdaterPackage::formatTitle(mTitleFormat, mPackageVersion));
    UpdateDeviceList();
    ReportUnfinishedUpdates();
    // The watcher comes last, so no drive change can rebuild the list while the report of
    // unfinished updates is still open. Its parent is the window, which deletes it.
    mDriveWatcher = new DriveListWatcher(KivaPlatform::currentBackend()->createDriveMonitor(), this);
    connect(mDriveWatcher, &DriveListWatcher::drivesChanged, this, &cKIVAUpdater::FollowDrives);
    return true;
}

void cKIVAUpdater::ReportUnfinishedUpdates()
{
    QStringList drives;
    // One snapshot of the journal serves both the text and the selection below, so the drive
    // chosen is one of those named.
    const QList<UpdateJournal::Pending> pending = UpdateJournal().pending();
    for (const UpdateJournal::Pending& update : pending) {
        drives << (update.started.isValid()
                       ? tr("drive %1 (update started %2)")
                             .arg(update.drive, QLocale().toString(update.started.toLocalTime(), QLocale::ShortFormat))
                       : tr("drive %1 (the record of its update is damaged)").arg(update.drive));
    }
    if (drives.isEmpty())
        return;
    QTavexMessageBox::messageboxWithDetails(
        tr("KIVA updater"), tr("An earlier update did not finish."),
        tr("The tool partition of these drives is incomplete. Update them again:\n%1").arg(drives.join(QLatin1Char('\n'))),
        QString(), QMessageBox::Warning, QTavexMessageBox::Ok | QTavexMessageBox::Default, QTavexMessageBox::NoButton,
        QTavexMessageBox::NoButton);
    // The first of them that is attached is the one to update next.
    for (const UpdateJournal::Pending& update : pending) {
        // SelectDrive gives false for a drive that is not listed, so the loop moves on to the
        // next; if none is attached, the first item stays current.
        if (SelectDrive(update.drive.toStdString()))
            break;
    }
}

bool cKIVAUpdater::LoadPackage()
{
    // An empty result means that no package was opened. mTrust outlives this call: setup reads it
    // to explain a refusal, and RefuseOlderPackage uses it for the age check.
    if (PackageTrust::open(mPackage, QString(), PackageTrust::trustedKeys(), mTrust).isEmpty())
        return false;
    mPackageVersion = mPackage.GetVersion();
    if (mPackageVersion == -1)
        return false;
    mTitleFormat = UpdaterPackage::titleFormat(mPackage);
    return true;
}

bool cKIVAUpdater::UpdateDeviceList()
{
    // This rebuild already covers any postponed change, so the request is dropped before the
    // drives are enumerated.
    mRefreshPending = false;
    const QIcon icon(QStringLiteral(":/images/Resources/USBHD.png"));
    mUi.kivaListCB->clear();
    mDriveList.clear();
    mSharedSerials.clear();

    for (const KivaDeviceList::Item& item : KivaDeviceList::list(mDrivesManager, mDriveList)) {
        mUi.kivaListCB->addItem(icon, item.text, QVariant::fromValue(item.drive));
        if (item.sharedSerial)
            mSharedSerials.insert(item.serial);
        // The tooltip doubles as storage: on_updateBtn_clicked reads it back to identify the drive
        // in its confirmation dialogs.
        mUi.kivaListCB->setItemData(mUi.kivaListCB->count() - 1, item.identity(), Qt::ToolTipRole);
    }

    if (mUi.kivaListCB->count() == 0) {
        // The placeholder carries no drive, so reading its data gives a null pointer, which the
        // other methods test for. Index -1 makes the slot clear the version text and disable the
        // button although the box now holds one item.
        mUi.kivaListCB->addItem(tr("<No KIVA detected>"));
        on_kivaListCB_activated(-1);
        mUi.kivaListCB->setEnabled(false);
        mUi.updateBtn->setEnabled(false);
    } else {
        mUi.kivaListCB->setCurrentIndex(0);
        mUi.kivaListCB->setEnabled(true);
        on_kivaListCB_activated(0);
    }
    return true;
}

void cKIVAUpdater::FollowDrives()
{
    // The worker exists already while the confirmation dialogs are open, and their event loop can
    // deliver this signal; rebuilding then would change the list under the question being asked.
    if (mWorker) {
        mRefreshPending = true;
        return;
    }
    // The id is copied before UpdateDeviceList empties the box and the drive list. With the
    // placeholder current it is an empty string, which SelectDrive turns down, leaving the first
    // item selected.
    const spDriveInfo chosen = mUi.kivaListCB->currentData().value<spDriveInfo>();
    const std::string chosenId = chosen ? chosen->uniqueId : std::string();
    UpdateDeviceList();
    SelectDrive(chosenId);
}

bool cKIVAUpdater::SelectDrive(const std::string& uniqueId)
{
    if (uniqueId.empty())
        return false;
    for (int i = 0; i < mUi.kivaListCB->count(); ++i) {
        const spDriveInfo drive = mUi.kivaListCB->itemData(i).value<spDriveInfo>();
        if (drive && drive->uniqueId == uniqueId) {
            // setCurrentIndex does not emit activated, which Qt keeps for choices made by the
            // user, so the slot is called by hand to reset the version text and the button.
            mUi.kivaListCB->setCurrentIndex(i);
            on_kivaListCB_activated(i);
            return true;
        }
    }
    return false;
}

void cKIVAUpdater::EnableControls(bool enabled)
{
    mUi.updateBtn->setEnabled(enabled);
    mUi.kivaListCB->setEnabled(enabled);
}

void cKIVAUpdater::on_kivaListCB_activated(int index)
{
    mUi.versionLBL->clear();
    if (index < 0 || mUi.kivaListCB->count() == 0) {
        mUi.updateBtn->setEnabled(false);
        return;
    }
    mUi.updateBtn->setText(tr("Update"));
    mUi.updateBtn->setEnabled(true);
}

void cKIVAUpdater::on_updateBtn_clicked()
{
    const int index = mUi.kivaListCB->currentIndex();
    // A non-null worker means an update is being confirmed or is running; a second one would
    // overwrite the pointer to the first.
    if (index < 0 || mWorker)
        return;

    EnableControls(false);
    {
        // The window's copy of the drive pointer goes at once: while the thread runs, only the
        // worker's own copy may change the record's count.
        const spDriveInfo drive = mUi.kivaListCB->itemData(index).value<spDriveInfo>();
        if (!drive) {
            EnableControls(true);
            on_kivaListCB_activated(-1);
            return;
        }
        if (RefuseOlderPackage(drive)) {
            EnableControls(true);
            return;
        }
        // Created before the questions are asked, but not started: its existence alone makes
        // FollowDrives wait and RefuseWhileUpdating answer true while the dialogs are open.
        mWorker = new cKIVAThread(this, drive, mPackage);
        mWorker->SetSerialShared(mSharedSerials.contains(QString::fromStdString(drive->uniqueId)));
        // Kept as a plain string because the list is rebuilt after the update; on_update_finished
        // uses it to find the same drive again.
        mUpdatingDrive = drive->uniqueId;
    }

    const QString verb = mUi.updateBtn->text();
    // Every item reads "[N] - KIVA drive": the details name the drive a person can tell apart.
    const QString which = mUi.kivaListCB->itemData(index, Qt::ToolTipRole).toString();
    bool confirmed = QTavexMessageBox::messageboxWithDetails(
                         tr("%1 KIVA ...").arg(verb), QStringLiteral("%1 '%2'").arg(verb, mUi.kivaListCB->itemText(index)),
                         tr("Do you really want to %1 the selected KIVA?").arg(verb), which, QMessageBox::Question,
                         QTavexMessageBox::Yes | QTavexMessageBox::Default,
                         QTavexMessageBox::No | QTavexMessageBox::Escape, QTavexMessageBox::NoButton)
                     == QTavexMessageBox::Yes;
    // The second question appears only after a Yes to the first, and both must be accepted. Escape
    // chooses No or Cancel, so dismissing either dialog abandons the update.
    if (confirmed) {
        confirmed = QTavexMessageBox::messageboxWithDetails(
                        tr("%1 KIVA...").arg(verb), tr("You are about to %1 a KIVA device.").arg(verb),
                        tr("Press OK if you are sure you want to proceed."), which, QMessageBox::Warning,
                        QTavexMessageBox::Ok | QTavexMessageBox::Default,
                        QTavexMessageBox::Cancel | QTavexMessageBox::Escape, QTavexMessageBox::NoButton)
                    == QTavexMessageBox::Ok;
    }
    if (!confirmed) {
        // The thread was never started, so it can be deleted without waiting. The pointer must be
        // null before FollowDrives runs, or that call would merely postpone the rebuild again.
        delete mWorker;
        mWorker = nullptr;
        EnableControls(true);
        if (mRefreshPending)
            FollowDrives();
        return;
    }

    // The worker emits from its own thread while this window lives in the GUI thread, so Qt queues
    // the calls and the slots may touch widgets. Connecting before start ensures that no early
    // signal is missed.
    connect(mWorker, &cKIVAThread::signal_SetMessage, this, &cKIVAUpdater::on_set_message);
    connect(mWorker, &cKIVAThread::signal_SetProgress, this, &cKIVAUpdater::on_set_progess);
    connect(mWorker, &QThread::finished, this, &cKIVAUpdater::on_update_finished);
    // The worker checks the package and ejects the volumes before its first progress.
    mUi.versionLBL->setText(tr("Ejecting volumes…"));
    mWorker->start();
}

bool cKIVAUpdater::RefuseOlderPackage(const spDriveInfo& drive)
{
    // The history is read anew for each attempt, so an update completed earlier in the same
    // session can count. An empty text means there is no objection.
    const QString problem = PackageTrust::olderProblem(mTrust, mPackageVersion, UpdateJournal().history(),
                                                       QString::fromStdString(drive->uniqueId));
    if (problem.isEmpty())
        return false;
    QTavexMessageBox::messageboxWithDetails(
        tr("KIVA updater error..."), tr("This package is older than the one on the KIVA."),
        tr("The KIVA is not updated with an older package."), problem, QMessageBox::Critical, QTavexMessageBox::Ok,
        QTavexMessageBox::NoButton, QTavexMessageBox::NoButton);
    return true;
}

bool cKIVAUpdater::RefuseWhileUpdating()
{
    // Shared by the Quit button and closeEvent, so both ways out obey the same rule. It also holds
    // while the result dialog is open, because the worker is deleted only after that.
    if (!mWorker)
        return false;
    QTavexMessageBox::messagebox(tr("KIVA updater"), tr("An update is in progress."),
                                 tr("Please wait until the update has finished before quitting."),
                                 QMessageBox::Warning, QTavexMessageBox::Ok | QTavexMessageBox::Default,
                                 QTavexMessageBox::NoButton, QTavexMessageBox::NoButton);
    return true;
}

void cKIVAUpdater::on_quitBtn_clicked()
{
    if (RefuseWhileUpdating())
        return;
    QCoreApplication::quit();
}

void cKIVAUpdater::closeEvent(QCloseEvent* event)
{
    if (RefuseWhileUpdating()) {
        // An ignored close event leaves the window open; an accepted one takes Qt's normal course.
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void cKIVAUpdater::on_set_message(QString message)
{
    mUi.versionLBL->setText(message);
}

void cKIVAUpdater::on_set_progess(int value)
{
    mUi.statusPB->setValue(value);
}

void cKIVAUpdater::on_update_finished()
{
    if (!mWorker)
        return;

    const QString verb = mUi.updateBtn->text();
    const int result = mWorker->GetResult();
    // A reference into the worker, so everything that reads it has to come before the delete at
    // the end.
    const UpdateOutcome& outcome = mWorker->GetOutcome();
    const QString recordNote = outcome.recordProblem.isEmpty()
                                   ? QString()
                                   : tr("\nThe update could not be fully recorded: %1.").arg(outcome.recordProblem);
    // Zero is success and negative codes are failures: -2, for example, is shown as error -2 with
    // the reason and the drive's state in the details. The bar is set to 100 first so that it
    // looks full behind the dialog.
    if (result == 0) {
        mUi.statusPB->setValue(100);
        QTavexMessageBox::messageboxWithDetails(tr("%1 KIVA...").arg(verb), tr("Operation complete"),
                                                tr("Your KIVA device has been updated."),
                                                outcome.stateText() + recordNote,
                                                QMessageBox::Information, QTavexMessageBox::Ok,
                                                QTavexMessageBox::NoButton, QTavexMessageBox::NoButton);
    } else if (result < 0) {
        QTavexMessageBox::messageboxWithDetails(
            tr("%1 KIVA...").arg(verb), tr("Operation failed"),
            tr("The error %1 occured during the %2 operation").arg(QString::number(result), verb),
            QStringLiteral("%1.\n%2.%3").arg(outcome.reasonText(), outcome.stateText(), recordNote), QMessageBox::Critical,
            QTavexMessageBox::Ok, QTavexMessageBox::NoButton, QTavexMessageBox::NoButton);
    }

    mUi.statusPB->setValue(0);
    // Controls first, then the list: a list that comes back empty leaves them disabled.
    EnableControls(true);
    // The fresh list makes the first drive current, so the updated one is selected again
    // afterwards; if it has been detached, the first stays. A change postponed during the update
    // is settled here too.
    UpdateDeviceList();
    SelectDrive(mUpdatingDrive);
    // finished is emitted from the thread just before it ends, so it may still be winding down;
    // wait makes sure it is over, as deleting a running QThread aborts the program.
    mWorker->wait();
    delete mWorker;
    mWorker = nullptr;
    mUi.versionLBL->clear();
}
