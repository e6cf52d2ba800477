#include "cKIVAUpdater.h"

#include "DriveItemDelegate.h"
#include "DriveListWatcher.h"
#include "KivaDeviceList.h"
#include "QTavexMessageBox.h"
#include "StatusLine.h"
#include "UpdateJournal.h"
#include "UpdaterPackage.h"

#include "OutsideText.h"

#include <QBrush>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QPalette>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcut>
#include <QTextDocument>
#include <QVariant>

#include "Backend.h"

using TavexScsiLib::printable;
using TavexScsiLib::spDriveInfo;

namespace {

const char* const kFontFamily = "Lucida Grande";

// Item data roles beside the delegate's: the name alerts give a drive (its item text, serial and
// capacity), and its state ("updated").
constexpr int kIdentityRole = Qt::UserRole + 2;
constexpr int kStateRole = Qt::UserRole + 3;

// Between the parts of a drive's second line.
const QString kJoin = QStringLiteral(" · ");

// Text of several lines, each line from outside made safe on its own.
QString printableLines(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = printable(line);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

cKIVAUpdater::cKIVAUpdater(QWidget* parent)
    : QWidget(parent),
      mDriveLabel(nullptr),
      mPackage(UpdaterPackage::kTag, UpdaterPackage::kName),
      mPackageFolders{UpdaterPackage::installedDataFolder()},
      mPackageVersion(-1),
      mWorker(nullptr)
{
    TavexScsiLib::registerDriveInfoMetaType();
    mUi.setupUi(this);
    mUi.statusPB->setValue(0);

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
    mPackagePath = path;
    mPackageFolders = folders;
}

bool cKIVAUpdater::setup()
{
    if (!LoadPackage()) {
        QString subject;
        const UpdateAdvice::Refusal refusal = LoadRefusal(subject);
        QTavexMessageBox::messageboxWithDetails(
            tr("KIVA updater error..."), tr("The package cannot be loaded."),
            tr("The package seems to be corrupted. Please reinstall the updater."),
            printableLines(mTrust.refused ? mTrust.text : UpdaterPackage::searchReport(PackageCandidates())),
            QMessageBox::Critical, QTavexMessageBox::Ok, QTavexMessageBox::NoButton, QTavexMessageBox::NoButton,
            UpdateAdvice::packageParagraph(refusal, printable(subject)));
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

QStringList cKIVAUpdater::PackageCandidates() const
{
    return mPackagePath.isEmpty() ? UpdaterPackage::defaultPaths(mPackageFolders) : QStringList{mPackagePath};
}

UpdateAdvice::Refusal cKIVAUpdater::LoadRefusal(QString& subject) const
{
    if (mTrust.refused) {
        subject = QDir::toNativeSeparators(QFileInfo(mTrust.file).absoluteFilePath());
        return UpdateAdvice::signatureRefusal(mTrust, mKeys);
    }
    if (!mPackageFile.isEmpty()) {
        subject = QDir::toNativeSeparators(QFileInfo(mPackageFile).absoluteFilePath());
        return UpdateAdvice::Refusal::NoVersion;
    }
    return UpdateAdvice::searchRefusal(PackageCandidates(), subject);
}

void cKIVAUpdater::ReportUnfinishedUpdates()
{
    QStringList drives;
    const QList<UpdateJournal::Pending> pending = UpdateJournal().pending();
    for (const UpdateJournal::Pending& update : pending) {
        // Named as the list names it when it is attached.
        QString name = tr("serial %1 (not attached)").arg(update.drive);
        for (int i = 0; i < mUi.kivaListCB->count(); ++i) {
            const spDriveInfo drive = mUi.kivaListCB->itemData(i).value<spDriveInfo>();
            if (drive && QString::fromStdString(drive->uniqueId) == update.drive)
                name = mUi.kivaListCB->itemData(i, kIdentityRole).toString();
        }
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
    mKeys = PackageTrust::trustedKeys();
    mPackageFile = PackageTrust::open(mPackage, mPackagePath, mKeys, mTrust, mPackageFolders);
    if (mPackageFile.isEmpty())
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
    const QIcon icon(QStringLiteral(":/images/Resources/USBHD.png"));
    mUi.kivaListCB->clear();
    mDriveList.clear();
    mSharedSerials.clear();

    QSet<QString> unfinished;
    for (const UpdateJournal::Pending& update : UpdateJournal().pending())
        unfinished.insert(update.drive);
    for (const KivaDeviceList::Item& item : KivaDeviceList::list(mDrivesManager, mDriveList)) {
        // Everything a drive says about itself is shown as plain text with its control
        // characters replaced.
        mUi.kivaListCB->addItem(icon, printable(item.text), QVariant::fromValue(item.drive));
        if (item.sharedSerial)
            mSharedSerials.insert(item.serial);
        const int index = mUi.kivaListCB->count() - 1;
        const QString state = DriveState(item.serial, unfinished);
        const QString details = printable(item.details());
        const QString identity = printable(item.label());
        mUi.kivaListCB->setItemData(index, identity, kIdentityRole);
        mUi.kivaListCB->setItemData(index, state, kStateRole);
        mUi.kivaListCB->setItemData(index, state.isEmpty() ? details : details + kJoin + state,
                                    DriveItemDelegate::kDetailsRole);
        mUi.kivaListCB->setItemData(index, state.isEmpty() ? identity : tr("%1, %2").arg(identity, state),
                                    Qt::AccessibleTextRole);
        const QString tip = printable(item.identity());
        mUi.kivaListCB->setItemData(
            index, Qt::convertFromPlainText(state.isEmpty() ? tip : tip + QLatin1Char('\n') + state, Qt::WhiteSpaceNormal),
            Qt::ToolTipRole);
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

QString cKIVAUpdater::DriveState(const QString& drive, const QSet<QString>& unfinished) const
{
    if (drive.isEmpty())
        return QString();
    if (mRunStates.contains(drive))
        return printable(mRunStates.value(drive));
    return unfinished.contains(drive) ? tr("last update did not finish") : QString();
}

void cKIVAUpdater::ShowCurrentDrive()
{
    const int index = mUi.kivaListCB->currentIndex();
    QString details = mUi.kivaListCB->itemData(index, DriveItemDelegate::kDetailsRole).toString();
    const QString state = mUi.kivaListCB->itemData(index, kStateRole).toString();
    if (!state.isEmpty())
        details.chop(kJoin.size() + state.size());
    // On two lines: the serial and capacity, then the state.
    mDriveLabel->setText(state.isEmpty() ? details : details + QLatin1Char('\n') + state);
    mDriveLabel->setAccessibleDescription(mUi.kivaListCB->itemData(index, Qt::AccessibleTextRole).toString());
    mDriveLabel->setVisible(!details.isEmpty() && !mWorker);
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
        const spDriveInfo drive = mUi.kivaListCB->itemData(index).value<spDriveInfo>();
        if (!drive) {
            EnableControls(true);
            on_kivaListCB_activated(-1);
            return;
        }
        if (RefuseOlderPackage(drive, mUi.kivaListCB->itemData(index, kIdentityRole).toString())) {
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
    const QString which = mUi.kivaListCB->itemData(index, Qt::AccessibleTextRole).toString();
    mUpdatingIdentity = mUi.kivaListCB->itemData(index, kIdentityRole).toString();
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
    const QString problem = PackageTrust::olderProblem(mTrust, mPackageVersion, UpdateJournal().history(),
                                                       KivaDeviceList::recordName(drive));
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
    if (!mUpdatingDrive.empty())
        mRunStates.insert(QString::fromStdString(mUpdatingDrive),
                          result == 0 ? tr("updated") : tr("failed: %1").arg(UpdateAdvice::forOutcome(outcome).happened));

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
