#include "cKIVAUpdater.h"

#include "DriveItemDelegate.h"
#include "DriveListWatcher.h"
#include "KivaDeviceList.h"
#include "QTavexMessageBox.h"
#include "PackageTrust.h"
#include "StatusLine.h"
#include "UpdateAdvice.h"
#include "UpdateJournal.h"
#include "UpdaterPackage.h"

#include "OutsideText.h"

#include <QBrush>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QPalette>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcut>
#include <QTextDocument>

#include "Backend.h"

using TavexScsiLib::printable;
using TavexScsiLib::spDriveInfo;

namespace {

const char* const kFontFamily = "Lucida Grande";

} // namespace

cKIVAUpdater::cKIVAUpdater(QWidget* parent)
    : QWidget(parent),
      mDriveLabel(nullptr),
      mPackage(UpdaterPackage::kTag, UpdaterPackage::kName),
      mPackageVersion(-1),
      mWorker(nullptr)
{
    TavexScsiLib::registerDriveInfoMetaType();
    mUi.setupUi(this);
    mUi.statusPB->setValue(0);
    mDrives = DriveList(mUi.kivaListCB);

    // Between the list and the progress bar, where the status line says nothing while no
    // update runs.
    mDriveLabel = new QLabel(mUi.infoGRP);
    mDriveLabel->setObjectName(QStringLiteral("driveLBL"));
    mDriveLabel->setGeometry(10, 52, 281, 37);
    mDriveLabel->setAlignment(Qt::AlignCenter);
    mDriveLabel->setTextFormat(Qt::PlainText);
    mDriveLabel->setFont(QFont(kFontFamily, 10));
    mDriveLabel->setAccessibleName(tr("Chosen drive"));
    mUi.kivaListCB->setItemDelegate(new DriveItemDelegate(mUi.kivaListCB));
    mUi.kivaListCB->setAccessibleName(tr("KIVA drives"));

    // Enter on the list presses the update button, as in a dialog.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), mUi.kivaListCB, nullptr, nullptr, Qt::WidgetShortcut);
        connect(enter, &QShortcut::activated, mUi.updateBtn, &QPushButton::click);
    }
    connect(mUi.kivaListCB, &QComboBox::currentIndexChanged, this, &cKIVAUpdater::ShowCurrentDrive);
    setTabOrder(mUi.kivaListCB, mUi.updateBtn);
    setTabOrder(mUi.updateBtn, mUi.quitBtn);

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

void cKIVAUpdater::SetPackageSearch(const QString& path, const QStringList& folders)
{
    mPackageSearch.set(path, folders);
}

bool cKIVAUpdater::setup()
{
    if (!LoadPackage()) {
        mPackageSearch.tellNoPackage();
        return false;
    }
    setWindowTitle(printable(UpdaterPackage::formatTitle(mTitleFormat, mPackageVersion)));
    ShowPackageVersion();
    UpdateDeviceList();
    ReportUnfinishedUpdates();
    FocusList();
    mDriveWatcher = new DriveListWatcher(KivaPlatform::currentBackend()->createDriveMonitor(), this);
    connect(mDriveWatcher, &DriveListWatcher::drivesChanged, this, &cKIVAUpdater::FollowDrives);
    return true;
}

void cKIVAUpdater::ShowPackageVersion()
{
    const QString version = UpdaterPackage::formatTitle(
        mPackage.GetFlags() & cQPackage::kOemFlag ? tr("OEM package %1.%2.%3 (build %4)") : tr("package %1.%2.%3 (build %4)"),
        mPackageVersion);
    // The notice keeps the form's rich-text paragraph; only its words change.
    static const QRegularExpression paragraph(QStringLiteral("(<p [^>]*>)[^<]*(</p>)"));
    QString notice = mUi.label->text();
    notice.replace(paragraph, QStringLiteral("\\1%1\\2").arg(tr("© 2008 Tavex · %1").arg(version).toHtmlEscaped()));
    mUi.label->setText(notice);
    mUi.label->setToolTip(Qt::convertFromPlainText(windowTitle(), Qt::WhiteSpaceNormal));
}

void cKIVAUpdater::ReportUnfinishedUpdates()
{
    QStringList drives;
    const QList<UpdateJournal::Pending> pending = UpdateJournal().pending();
    for (const UpdateJournal::Pending& update : pending) {
        const QString name = mDrives.nameOf(update.drive);
        drives << (update.started.isValid()
                       ? tr("%1, update started %2")
                             .arg(name, QLocale().toString(update.started.toLocalTime(), QLocale::ShortFormat))
                       : tr("%1, the record of its update is damaged").arg(name));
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
        if (SelectDrive(update.drive.toStdString()))
            break;
    }
}

bool cKIVAUpdater::LoadPackage()
{
    if (!mPackageSearch.open(mPackage))
        return false;
    mPackageVersion = mPackage.GetVersion();
    if (mPackageVersion == -1)
        return false;
    mTitleFormat = UpdaterPackage::titleFormat(mPackage);
    return true;
}

bool cKIVAUpdater::UpdateDeviceList()
{
    mRefreshPending = false;
    mUi.kivaListCB->clear();
    mDriveList.clear();
    mSharedSerials.clear();

    mDriveStates.readUnfinished();
    for (const KivaDeviceList::Item& item : KivaDeviceList::list(mDrivesManager, mDriveList)) {
        mDrives.add(item, mDriveStates.of(item.serial));
        if (item.sharedSerial)
            mSharedSerials.insert(item.serial);
    }

    if (mUi.kivaListCB->count() == 0) {
        mUi.kivaListCB->addItem(tr("<No KIVA detected>"));
        on_kivaListCB_activated(-1);
        mUi.kivaListCB->setEnabled(false);
        mUi.updateBtn->setEnabled(false);
    } else {
        mUi.kivaListCB->setCurrentIndex(0);
        mUi.kivaListCB->setEnabled(true);
        on_kivaListCB_activated(0);
    }
    ShowCurrentDrive(); // the items' data is complete only now
    return true;
}

void cKIVAUpdater::ShowCurrentDrive()
{
    const int index = mUi.kivaListCB->currentIndex();
    mDriveLabel->setText(mDrives.label(index));
    mDriveLabel->setAccessibleDescription(mDrives.accessibleName(index));
    mDriveLabel->setVisible(!mDrives.details(index).isEmpty() && !mWorker);
}

void cKIVAUpdater::FocusList()
{
    if (mUi.kivaListCB->isEnabled())
        mUi.kivaListCB->setFocus();
    else if (mUi.updateBtn->isEnabled())
        mUi.updateBtn->setFocus();
}

QString cKIVAUpdater::Verb() const
{
    return mUi.updateBtn->text().remove(QLatin1Char('&'));
}

void cKIVAUpdater::FollowDrives()
{
    if (mWorker) {
        mRefreshPending = true;
        return;
    }
    const spDriveInfo chosen = mDrives.drive(mUi.kivaListCB->currentIndex());
    const std::string chosenId = chosen ? chosen->uniqueId : std::string();
    UpdateDeviceList();
    SelectDrive(chosenId);
}

bool cKIVAUpdater::SelectDrive(const std::string& uniqueId)
{
    const int index = uniqueId.empty() ? -1 : mDrives.indexOf(uniqueId);
    if (index < 0)
        return false;
    mUi.kivaListCB->setCurrentIndex(index);
    on_kivaListCB_activated(index);
    return true;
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
    mUi.updateBtn->setText(tr("&Update"));
    mUi.updateBtn->setEnabled(true);
}

void cKIVAUpdater::on_updateBtn_clicked()
{
    const int index = mUi.kivaListCB->currentIndex();
    if (index < 0 || mWorker)
        return;

    EnableControls(false);
    {
        // The window's copy of the drive pointer goes at once: while the thread runs, only the
        // worker's own copy may change the record's count.
        const spDriveInfo drive = mDrives.drive(index);
        if (!drive) {
            EnableControls(true);
            on_kivaListCB_activated(-1);
            return;
        }
        if (RefuseOlderPackage(drive, mDrives.identity(index))) {
            EnableControls(true);
            FocusList();
            return;
        }
        mWorker = new cKIVAThread(this, drive, mPackage);
        mWorker->SetSerialShared(mSharedSerials.contains(QString::fromStdString(drive->uniqueId)));
        mUpdatingDrive = drive->uniqueId;
    }

    const QString verb = Verb();
    // Every item reads "[N] - KIVA drive": the details name the drive as the list does.
    const QString which = mDrives.accessibleName(index);
    mUpdatingIdentity = mDrives.identity(index);
    bool confirmed = QTavexMessageBox::messageboxWithDetails(
                         tr("%1 KIVA ...").arg(verb), QStringLiteral("%1 '%2'").arg(verb, mUi.kivaListCB->itemText(index)),
                         tr("Do you really want to %1 the selected KIVA?").arg(verb), which, QMessageBox::Question,
                         QTavexMessageBox::Yes | QTavexMessageBox::Default,
                         QTavexMessageBox::No | QTavexMessageBox::Escape, QTavexMessageBox::NoButton)
                     == QTavexMessageBox::Yes;
    if (confirmed) {
        confirmed = QTavexMessageBox::messageboxWithDetails(
                        tr("%1 KIVA...").arg(verb), tr("You are about to %1 a KIVA device.").arg(verb),
                        tr("Press OK if you are sure you want to proceed."), which, QMessageBox::Warning,
                        QTavexMessageBox::Ok | QTavexMessageBox::Default,
                        QTavexMessageBox::Cancel | QTavexMessageBox::Escape, QTavexMessageBox::NoButton)
                    == QTavexMessageBox::Ok;
    }
    if (!confirmed) {
        delete mWorker;
        mWorker = nullptr;
        EnableControls(true);
        if (mRefreshPending)
            FollowDrives();
        FocusList();
        return;
    }

    connect(mWorker, &cKIVAThread::signal_SetMessage, this, &cKIVAUpdater::on_set_message);
    connect(mWorker, &cKIVAThread::signal_SetProgress, this, &cKIVAUpdater::on_set_progess);
    connect(mWorker, &QThread::finished, this, &cKIVAUpdater::on_update_finished);
    connect(mWorker, &cKIVAThread::signal_SetPhase, this, &cKIVAUpdater::SetPhase);
    mPhase.reset();
    // The worker checks the package and ejects the volumes before its first progress.
    mDriveLabel->hide();
    mUi.versionLBL->setText(tr("Ejecting volumes…"));
    mWorker->start();
}

bool cKIVAUpdater::RefuseOlderPackage(const spDriveInfo& drive, const QString& identity)
{
    const QString problem = PackageTrust::olderProblem(mPackageSearch.trust(), mPackageVersion,
                                                       UpdateJournal().history(), KivaDeviceList::recordName(drive));
    if (problem.isEmpty())
        return false;
    QTavexMessageBox::messageboxWithDetails(
        tr("KIVA updater error..."), tr("This package is older than the one on the KIVA."),
        tr("The KIVA is not updated with an older package."), printable(problem), QMessageBox::Critical,
        QTavexMessageBox::Ok, QTavexMessageBox::NoButton, QTavexMessageBox::NoButton,
        UpdateAdvice::packageParagraph(UpdateAdvice::Refusal::Older, identity));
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
    // Once the writing has begun, the status line says it in words of its own.
    if (mPhase)
        ShowProgress();
    else
        mUi.versionLBL->setText(message);
}

void cKIVAUpdater::on_set_progess(int value)
{
    mUi.statusPB->setValue(value);
    if (mPhase)
        ShowProgress();
}

void cKIVAUpdater::SetPhase(cKIVAThread::Phase phase)
{
    mPhase = phase;
    mPhaseClock.start();
    ShowProgress();
}

void cKIVAUpdater::ShowProgress()
{
    const int percent = mUi.statusPB->value();
    const QString phase = StatusLine::phaseText(*mPhase, percent);
    const QString left = StatusLine::timeLeft(*mPhase, percent, mPhaseClock.elapsed());
    const QString line = left.isEmpty() ? phase : tr("%1 · %2").arg(phase, left);
    // The time left goes only where the line has room for it; the tooltip always has it.
    const bool fits = mUi.versionLBL->fontMetrics().horizontalAdvance(line) <= mUi.versionLBL->contentsRect().width();
    mUi.versionLBL->setText(fits ? line : phase);
    mUi.versionLBL->setToolTip(line);
}

void cKIVAUpdater::on_update_finished()
{
    if (!mWorker)
        return;

    const QString verb = Verb();
    const int result = mWorker->GetResult();
    const UpdateOutcome& outcome = mWorker->GetOutcome();
    const QString recordNote = outcome.recordProblem.isEmpty()
                                   ? QString()
                                   : tr("\nThe update could not be fully recorded: %1.").arg(printable(outcome.recordProblem));
    const QString advice = UpdateAdvice::driveParagraph(mUpdatingIdentity, outcome);
    if (result == 0) {
        mUi.statusPB->setValue(100);
        QTavexMessageBox::messageboxWithDetails(tr("%1 KIVA...").arg(verb), tr("Operation complete"),
                                                tr("Your KIVA device has been updated."),
                                                outcome.stateText() + recordNote,
                                                QMessageBox::Information, QTavexMessageBox::Ok,
                                                QTavexMessageBox::NoButton, QTavexMessageBox::NoButton, advice);
    } else if (result < 0) {
        QTavexMessageBox::messageboxWithDetails(
            tr("%1 KIVA...").arg(verb), tr("Operation failed"),
            tr("The error %1 occured during the %2 operation").arg(QString::number(result), verb),
            QStringLiteral("%1.\n%2.%3").arg(printable(outcome.reasonText()), outcome.stateText(), recordNote),
            QMessageBox::Critical, QTavexMessageBox::Ok, QTavexMessageBox::NoButton, QTavexMessageBox::NoButton, advice);
    }
    mDriveStates.finished(mUpdatingDrive, result, outcome);

    mUi.statusPB->setValue(0);
    mUi.versionLBL->setToolTip(QString());
    mPhase.reset();
    // The worker goes before the list is rebuilt: the label under the list shows while none runs.
    mWorker->wait();
    delete mWorker;
    mWorker = nullptr;
    // Controls first, then the list: a list that comes back empty leaves them disabled.
    EnableControls(true);
    UpdateDeviceList();
    SelectDrive(mUpdatingDrive);
    mUi.versionLBL->clear();
    FocusList();
}
