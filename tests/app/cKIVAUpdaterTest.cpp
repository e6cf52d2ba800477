#include "cKIVAUpdater.h"

#include "UpdateJournal.h"
#include "UpdaterTestData.h"
#include "cKIVAThread.h"
#include "DriveListWatcher.h"

#include "ScriptedAlertPresenter.h"
#include "SigningKey.h"
#include "SimulatorFixture.h"
#include "TestApplication.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

using KivaPlatform::Sim::SimDescription;
using KivaPlatform::Sim::SimDriveSetup;
using KivaPlatform::Sim::SimFaults;
namespace Protocol = KivaPlatform::Protocol;

const QString kDriveText = QStringLiteral("[0] - KIVA drive      ");

class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KivaTest::application();
        ASSERT_TRUE(mDir.isValid());
        mPreviousDir = QDir::currentPath();
        QDir::setCurrent(mDir.path());
    }

    void TearDown() override
    {
        mWindow.reset();
        mSim.reset();
        QDir::setCurrent(mPreviousDir);
    }

    void drives(int count, const SimDriveSetup& setup = smallPartition(),
                const KivaTest::SimulatorFixture::Adjust& adjust = {})
    {
        mSim = std::make_unique<KivaTest::SimulatorFixture>(count, setup, adjust);
    }

    static SimDriveSetup smallPartition()
    {
        SimDriveSetup setup;
        setup.vendorBlocks = 8192;
        setup.partitionFirst = 2048;
        setup.partitionLast = 4095;
        return setup;
    }

    void package(const UpdaterTest::Package& package, const QString& name = QStringLiteral("kivaupdate.cab"))
    {
        ASSERT_TRUE(package.write(mDir.filePath(name)));
    }

    // Builds the window and runs its setup as the program does.
    bool open()
    {
        mWindow = std::make_unique<cKIVAUpdater>();
        return mWindow->setup();
    }

    template <typename T>
    T* widget(const char* name)
    {
        T* found = mWindow->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QComboBox* list() { return widget<QComboBox>("kivaListCB"); }
    QPushButton* updateButton() { return widget<QPushButton>("updateBtn"); }
    QPushButton* quitButton() { return widget<QPushButton>("quitBtn"); }
    QProgressBar* bar() { return widget<QProgressBar>("statusPB"); }
    QLabel* status() { return widget<QLabel>("versionLBL"); }
    cKIVAThread* worker() { return mWindow->findChild<cKIVAThread*>(); }

    bool waitForIdle() { return QTest::qWaitFor([this] { return worker() == nullptr; }, 30000); }

    QByteArray vendor(int drive, std::uint64_t block, std::uint32_t count)
    {
        QByteArray data;
        std::string error;
        EXPECT_TRUE(mSim->store().readVendor(drive, block, count, data, error)) << error;
        return data;
    }

    QTemporaryDir mDir;
    QString mPreviousDir;
    ScriptedAlertPresenter mAlerts;
    std::unique_ptr<KivaTest::SimulatorFixture> mSim;
    std::unique_ptr<cKIVAUpdater> mWindow;
};

void expectAlert(const AlertRequest& alert, const QString& caption, const QString& text, const QString& informative,
                 AlertKind kind, std::array<std::optional<QString>, 3> buttons, int defaultButton, int cancelButton)
{
    EXPECT_EQ(alert.caption, caption);
    EXPECT_EQ(alert.text, text);
    EXPECT_EQ(alert.informativeText, informative);
    EXPECT_EQ(alert.kind, kind) << alert.text.toStdString();
    EXPECT_EQ(alert.buttons, buttons) << alert.text.toStdString();
    EXPECT_EQ(alert.defaultButton, defaultButton) << alert.text.toStdString();
    EXPECT_EQ(alert.cancelButton, cancelButton) << alert.text.toStdString();
}

const std::array<std::optional<QString>, 3> kOkOnly{QString("OK"), std::nullopt, std::nullopt};

// --- start-up -------------------------------------------------------------------------------

TEST_F(WindowTest, OpensThePackageByEitherName)
{
    drives(1);
    for (const char* name : {"kivaupdate.cab", ".kivaupdate.cab"}) {
        SCOPED_TRACE(name);
        QFile::remove(mDir.filePath("kivaupdate.cab"));
        package(UpdaterTest::Package(), QString::fromLatin1(name));
        ASSERT_TRUE(open());
        EXPECT_EQ(mWindow->windowTitle(), "KIVA updater - package 1.2.3 (build 4)");
        EXPECT_TRUE(mAlerts.alerts.empty());
        mWindow.reset();
    }
}

TEST_F(WindowTest, UnusablePackageIsReportedAndRefused)
{
    drives(1);
    UpdaterTest::Package noVersion;
    noVersion.version.reset();
    const struct {
        const char* name;
        std::optional<QByteArray> bytes; // nothing: no package file at all
        const char* details;              // what the details say of it
    } cases[] = {
        {"no package", std::nullopt, "Neither file is there."},
        {"not a package", QByteArray("this is not a package at all"), "kivaupdate.cab: is not a KIVA"},
        {"no version", noVersion.bytes(), "kivaupdate.cab: has no version"},
        {"truncated", UpdaterTest::Package().bytes().chopped(1), "kivaupdate.cab: is not a KIVA"},
        {"empty", QByteArray(), "kivaupdate.cab: is an empty file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(mDir.filePath("kivaupdate.cab"));
        if (c.bytes)
            ASSERT_TRUE(RawPackage::writeFile(mDir.filePath("kivaupdate.cab"), *c.bytes));
        mAlerts.alerts.clear();
        EXPECT_FALSE(open());
        ASSERT_EQ(mAlerts.alerts.size(), 1u);
        expectAlert(mAlerts.alerts[0], "KIVA updater error...", "The package cannot be loaded.",
                    "The package seems to be corrupted. Please reinstall the updater.", AlertKind::Stop, kOkOnly, 1, 0);
        // The details name the folder searched and what was wrong with a file found there.
        const QString details = mAlerts.alerts[0].detailedText;
        EXPECT_TRUE(details.startsWith("Looked for kivaupdate.cab and .kivaupdate.cab in " + QDir::currentPath() + "."))
            << details.toStdString();
        EXPECT_TRUE(details.contains(c.details)) << details.toStdString();
        mWindow.reset();
    }
}

TEST_F(WindowTest, WithATrustedKeyOnlyPackagesItSignedAreLoaded)
{
    drives(1);
    const KivaTest::SigningKey key;
    const KivaTest::SigningKey stranger;
    ASSERT_TRUE(key.install(QString::fromStdString(mSim->directory()) + "/keys"));
    const QString path = mDir.filePath("kivaupdate.cab");
    const struct {
        const char* name;
        std::function<void()> sign;
        QString details; // empty: the package loads
    } cases[] = {
        {"unsigned", [] {}, "no signature file kivaupdate.cab.minisig"},
        {"unknown key", [&] { stranger.signPackage(path, 0x01020304); }, "signed by an unknown key (id " + stranger.id() + ")"},
        {"changed after signing",
         [&] {
             key.signPackage(path, 0x01020304);
             QFile file(path);
             file.open(QIODevice::ReadWrite);
             file.seek(20);
             file.putChar('x');
         },
         "the signature does not match the file"},
        {"signed", [&] { key.signPackage(path, 0x01020304); }, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        package(UpdaterTest::Package());
        QFile::remove(path + ".minisig");
        c.sign();
        mAlerts.alerts.clear();
        EXPECT_EQ(open(), c.details.isEmpty());
        if (c.details.isEmpty()) {
            EXPECT_TRUE(mAlerts.alerts.empty());
        } else {
            ASSERT_EQ(mAlerts.alerts.size(), 1u);
            expectAlert(mAlerts.alerts[0], "KIVA updater error...", "The package cannot be loaded.",
                        "The package seems to be corrupted. Please reinstall the updater.", AlertKind::Stop, kOkOnly, 1, 0);
            EXPECT_EQ(mAlerts.alerts[0].detailedText, c.details);
        }
        mWindow.reset();
    }
}

TEST_F(WindowTest, AKeyFolderHoldingWhatIsNoKeyRefusesTheSignedPackage)
{
    drives(1);
    const KivaTest::SigningKey key;
    const QString keys = QString::fromStdString(mSim->directory()) + "/keys";
    ASSERT_TRUE(key.install(keys));
    ASSERT_TRUE(KivaTest::SigningKey().install(keys, ".hidden.pub"));
    package(UpdaterTest::Package());
    ASSERT_TRUE(key.signPackage(mDir.filePath("kivaupdate.cab"), 0x01020304));
    EXPECT_FALSE(open());
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    expectAlert(mAlerts.alerts[0], "KIVA updater error...", "The package cannot be loaded.",
                "The package seems to be corrupted. Please reinstall the updater.", AlertKind::Stop, kOkOnly, 1, 0);
    EXPECT_EQ(mAlerts.alerts[0].detailedText,
              "no package is accepted while the trusted key folders hold what is not a trusted key: " + keys
                  + "/.hidden.pub: a hidden file, not a key file (a key's name does not start with a dot)");
}

TEST_F(WindowTest, AnOlderSignedPackageIsNotWrittenOverANewerOne)
{
    drives(1);
    const KivaTest::SigningKey key;
    ASSERT_TRUE(key.install(QString::fromStdString(mSim->directory()) + "/keys"));
    package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(UpdaterTest::image(70000, 3))});
    ASSERT_TRUE(key.signPackage(mDir.filePath("kivaupdate.cab"), 0x01020304));
    ASSERT_TRUE(open());
    const std::string serial = list()->itemData(0).value<TavexScsiLib::spDriveInfo>()->uniqueId;
    UpdateJournal::Entry newer;
    newer.time = QDateTime::currentDateTimeUtc();
    newer.drive = QString::fromStdString(serial);
    newer.packageVersion = 0x01020400;
    newer.outcome = "success";
    newer.state = "complete";
    ASSERT_TRUE(UpdateJournal(mSim->userStateFolder()).append(newer));
    const QByteArray before = vendor(0, 2048, 2048);

    updateButton()->click();
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    expectAlert(mAlerts.alerts[0], "KIVA updater error...", "This package is older than the one on the KIVA.",
                "The KIVA is not updated with an older package.", AlertKind::Stop, kOkOnly, 1, 0);
    EXPECT_EQ(mAlerts.alerts[0].detailedText,
              "package 1.2.3.4 is older than 1.2.4.0, which this computer installed on drive " + newer.drive);
    EXPECT_EQ(worker(), nullptr);
    EXPECT_TRUE(updateButton()->isEnabled());
    EXPECT_EQ(vendor(0, 2048, 2048), before);
}

TEST_F(WindowTest, TitleFollowsVersionFlagsAndOemTitle)
{
    drives(1);
    const struct {
        int version;
        int flags;
        QList<QPair<QByteArray, QByteArray>> attributes;
        const char* title;
    } cases[] = {
        {0x01020304, 0, {}, "KIVA updater - package 1.2.3 (build 4)"},
        {0x01010000, 0x40000000, {}, "KIVA updater - OEM package 1.1.0 (build 0)"},
        {0x01020304, 0x40000000, {{"OEMPkgTitle", "ACME drive tool %1.%2.%3"}}, "ACME drive tool 1.2.3"},
        {0x01020304, 0, {{"OEMPkgTitle", "ACME drive tool %1.%2.%3"}}, "KIVA updater - package 1.2.3 (build 4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        UpdaterTest::Package p;
        p.version = c.version;
        p.flags = c.flags;
        p.attributes = c.attributes;
        package(p);
        ASSERT_TRUE(open());
        EXPECT_EQ(mWindow->windowTitle(), QString::fromLatin1(c.title));
        mWindow.reset();
    }
}

TEST_F(WindowTest, FixedSizeFormAndLook)
{
    drives(1);
    package(UpdaterTest::Package());
    ASSERT_TRUE(open());
    EXPECT_EQ(mWindow->objectName(), "cKIVAUpdaterClass");
    EXPECT_EQ(mWindow->size(), QSize(340, 265));
    EXPECT_EQ(mWindow->minimumSize(), QSize(340, 265));
    EXPECT_EQ(mWindow->maximumSize(), QSize(340, 265));
    mWindow->resize(600, 400);
    EXPECT_EQ(mWindow->size(), QSize(340, 265));
    mWindow->resize(100, 100);
    EXPECT_EQ(mWindow->size(), QSize(340, 265));

    const struct {
        const char* name;
        QRect geometry;
        int pointSize;
    } widgets[] = {
        {"quitBtn", {250, 210, 75, 23}, 12}, {"logo", {130, 10, 80, 40}, -1},
        {"label", {10, 240, 311, 16}, 10},   {"infoGRP", {20, 50, 301, 151}, 11},
        {"kivaListCB", {20, 20, 261, 31}, 12}, {"versionLBL", {10, 60, 281, 20}, 12},
        {"statusPB", {10, 90, 281, 16}, -1}, {"updateBtn", {90, 120, 131, 23}, 12},
    };
    for (const auto& w : widgets) {
        QWidget* child = widget<QWidget>(w.name);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->geometry(), w.geometry) << w.name;
        if (w.pointSize > 0) {
            EXPECT_EQ(child->font().family(), "Lucida Grande") << w.name;
            EXPECT_EQ(child->font().pointSize(), w.pointSize) << w.name;
        }
    }
    EXPECT_EQ(widget<QPushButton>("quitBtn")->text(), "Quit");
    EXPECT_EQ(widget<QGroupBox>("infoGRP")->title(), "KIVA device list");
    EXPECT_EQ(list()->parentWidget(), widget<QGroupBox>("infoGRP"));
    EXPECT_FALSE(bar()->isTextVisible());
    EXPECT_EQ(bar()->value(), 0);
    EXPECT_EQ(widget<QLabel>("logo")->pixmap().size(), QSize(80, 40));
    EXPECT_EQ(mWindow->palette().brush(QPalette::Window).texture().size(), QSize(500, 650));

    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(mWindow->pos(), QPoint((available.width() - 340) / 2, (available.height() - 265) / 2));
}

TEST(Resources, ImagesAtTheirSizesAndFormats)
{
    KivaTest::application();
    const struct {
        const char* path;
        QSize size;
        bool grey;
    } images[] = {
        {":/images/Resources/tavexlogo.png", {80, 40}, false},
        {":/images/Resources/USBHD.png", {16, 16}, false},
        {":/images/Resources/bkgnd-metal.png", {500, 650}, true},
    };
    for (const auto& i : images) {
        const QImage image(QString::fromLatin1(i.path));
        EXPECT_EQ(image.size(), i.size) << i.path;
        EXPECT_EQ(image.format() == QImage::Format_Grayscale8, i.grey) << i.path;
        EXPECT_EQ(image.hasAlphaChannel(), !i.grey) << i.path;
    }
}

TEST(WindowMetaObject, SlotsAsTheWorkerAndTheFormExpect)
{
    const QMetaObject& meta = cKIVAUpdater::staticMetaObject;
    QStringList slotNames;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        EXPECT_NE(meta.method(i).methodType(), QMetaMethod::Signal);
        if (meta.method(i).methodType() == QMetaMethod::Slot)
            slotNames << QString::fromLatin1(meta.method(i).methodSignature());
    }
    EXPECT_EQ(slotNames, QStringList({"on_kivaListCB_activated(int)", "on_updateBtn_clicked()", "on_quitBtn_clicked()",
                                  "on_set_message(QString)", "on_set_progess(int)", "on_update_finished()"}));
}

// --- the device list -----------------------------------------------------------------------

TEST_F(WindowTest, ListsKivaDrivesWithTheirProductText)
{
    drives(3, smallPartition(), [](SimDescription& d) {
        d.drives[1].product = "KIVA other      "; // the right maker, another product
        d.drives[2].faults.vanishAfter = 3;      // answers the manager, then not the window's INQUIRY
    });
    package(UpdaterTest::Package());
    ASSERT_TRUE(open());
    ASSERT_EQ(list()->count(), 1);
    EXPECT_EQ(list()->itemText(0), kDriveText); // the product's trailing blanks stay
    EXPECT_EQ(list()->itemData(0, Qt::ToolTipRole).toString(), "KIVA drive, serial KIVA100001, 64.0 MiB");
    EXPECT_FALSE(list()->itemIcon(0).isNull());
    const auto drive = list()->itemData(0).value<TavexScsiLib::spDriveInfo>();
    ASSERT_TRUE(drive);
    EXPECT_EQ(drive->uniqueId, mSim->description().drives[0].serial);
    EXPECT_EQ(list()->currentIndex(), 0);
    EXPECT_TRUE(list()->isEnabled());
    EXPECT_TRUE(updateButton()->isEnabled());
    EXPECT_EQ(updateButton()->text(), "Update");
    EXPECT_EQ(status()->text(), "");
}

TEST_F(WindowTest, UnfinishedUpdateIsNamedOnceTheListIsFilled)
{
    drives(1);
    package(UpdaterTest::Package());
    ASSERT_TRUE(UpdateJournal(mSim->userStateFolder())
                    .markStarted({"KIVA100001", "KIVA drive", 0x01020304, QDateTime::currentDateTimeUtc()}));
    int itemsAtAlert = -1;
    mAlerts.onPresent([&](const AlertRequest&) { itemsAtAlert = list()->count(); });
    ASSERT_TRUE(open());
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    EXPECT_EQ(mAlerts.alerts[0].text, "An earlier update did not finish.");
    EXPECT_TRUE(mAlerts.alerts[0].informativeText.contains("drive KIVA100001")) << mAlerts.alerts[0].informativeText.toStdString();
    EXPECT_EQ(mAlerts.alerts[0].kind, AlertKind::Caution);
    EXPECT_EQ(itemsAtAlert, 1);
}

// With several drives every item reads the same: the drive an unfinished update names becomes
// current, the confirmations name the drive by serial and capacity, the status line says what
// happens before the first progress, and the drive updated stays current afterwards.
TEST_F(WindowTest, TheDriveWorkedOnIsTheOneNamedAndChosen)
{
    drives(2);
    package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(UpdaterTest::image(65536))});
    ASSERT_TRUE(UpdateJournal(mSim->userStateFolder())
                    .markStarted({"KIVA100002", "KIVA drive", 0x01020304, QDateTime::currentDateTimeUtc()}));
    ASSERT_TRUE(open());
    ASSERT_EQ(list()->count(), 2);
    EXPECT_EQ(list()->currentIndex(), 1) << "the drive the start-up alert names";

    mAlerts.alerts.clear();
    updateButton()->click();
    EXPECT_EQ(status()->text(), "Ejecting volumes…");
    ASSERT_TRUE(waitForIdle());
    ASSERT_EQ(mAlerts.alerts.size(), 3u);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(mAlerts.alerts[i].detailedText, "KIVA drive, serial KIVA100002, 64.0 MiB");
    EXPECT_EQ(mAlerts.alerts[2].text, "Operation complete");
    EXPECT_EQ(list()->currentIndex(), 1) << "the drive just updated";
}

TEST_F(WindowTest, FirstDriveFailingTheWindowsInquiryLeavesTheSecondAsItemZero)
{
    drives(2, smallPartition(), [](SimDescription& d) { d.drives[0].faults.vanishAfter = 3; });
    package(UpdaterTest::Package());
    ASSERT_TRUE(open());
    ASSERT_EQ(list()->count(), 1);
    EXPECT_EQ(list()->itemText(0), kDriveText);
    const auto drive = list()->itemData(0).value<TavexScsiLib::spDriveInfo>();
    ASSERT_TRUE(drive);
    EXPECT_EQ(drive->uniqueId, mSim->description().drives[1].serial);
}

TEST_F(WindowTest, NoDriveShowsThePlaceholder)
{
    drives(1, smallPartition(), [](SimDescription& d) { d.drives[0].vendor = "Other   "; });
    package(UpdaterTest::Package());
    ASSERT_TRUE(open());
    ASSERT_EQ(list()->count(), 1);
    EXPECT_EQ(list()->itemText(0), "<No KIVA detected>");
    EXPECT_TRUE(list()->itemIcon(0).isNull());
    EXPECT_FALSE(list()->itemData(0).isValid());
    EXPECT_FALSE(list()->isEnabled());
    EXPECT_FALSE(updateButton()->isEnabled());
    EXPECT_EQ(status()->text(), "");
}

// --- the list follows the drives ------------------------------------------------------------

TEST_F(WindowTest, ListFollowsDrivesAttachedAndRemoved)
{
    drives(2, smallPartition(), [](SimDescription& d) { d.drives[1].present = false; });
    package(UpdaterTest::Package());
    ASSERT_TRUE(open());
    ASSERT_EQ(list()->count(), 1);
    const std::string second = mSim->description().drives[1].serial;
    auto driveAt = [this](int i) { return list()->itemData(i).value<TavexScsiLib::spDriveInfo>(); };

    mSim->change([](SimDescription& d) { d.drives[1].present = true; }); // plugged in
    ASSERT_TRUE(QTest::qWaitFor([this] { return list()->count() == 2; }, 10000));
    list()->setCurrentIndex(1);

    // The other drive goes: the chosen one stays chosen, now as item 0.
    mSim->change([](SimDescription& d) { d.drives[0].present = false; });
    ASSERT_TRUE(QTest::qWaitFor([this] { return list()->count() == 1; }, 10000));
    ASSERT_TRUE(driveAt(0));
    EXPECT_EQ(driveAt(0)->uniqueId, second);
    EXPECT_EQ(list()->itemText(0), kDriveText);
    EXPECT_TRUE(updateButton()->isEnabled());

    mSim->change([](SimDescription& d) { d.drives[1].present = false; });
    ASSERT_TRUE(QTest::qWaitFor([this] { return list()->itemText(0) == "<No KIVA detected>"; }, 10000));
    EXPECT_FALSE(updateButton()->isEnabled());
    EXPECT_FALSE(list()->isEnabled());
}

TEST_F(WindowTest, ChangesOtherThanDrivesLeaveTheListAlone)
{
    drives(1);
    package(UpdaterTest::Package());
    ASSERT_TRUE(open());
    const auto before = list()->itemData(0).value<TavexScsiLib::spDriveInfo>();
    mSim->change([](SimDescription& d) { d.drives[0].partitions[0].mounted = false; });
    QTest::qWait(DriveListWatcher::kSettleMs * 3);
    EXPECT_TRUE(list()->itemData(0).value<TavexScsiLib::spDriveInfo>() == before) << "the list was rebuilt";
}

TEST_F(WindowTest, AnUpdateUnderWayIsNotDisturbedByAChangeOfDrives)
{
    drives(2, smallPartition(), [](SimDescription& d) { d.drives[1].present = false; });
    package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(UpdaterTest::image(70000))});
    ASSERT_TRUE(open());
    int countDuringConfirmation = -1;
    QString chosenDuringConfirmation;
    mAlerts.onPresent([&](const AlertRequest&) {
        if (countDuringConfirmation >= 0)
            return;
        mSim->change([](SimDescription& d) { d.drives[1].present = true; });
        QTest::qWait(DriveListWatcher::kSettleMs * 4);
        countDuringConfirmation = list()->count();
        chosenDuringConfirmation = list()->currentText();
    });
    mAlerts.answer(2); // "No" at the first confirmation
    QTest::mouseClick(updateButton(), Qt::LeftButton);
    EXPECT_EQ(countDuringConfirmation, 1) << "the list was rebuilt under the confirmation";
    EXPECT_EQ(chosenDuringConfirmation, kDriveText);
    // Declined: the list catches up at once.
    EXPECT_EQ(list()->count(), 2);
    EXPECT_TRUE(updateButton()->isEnabled());
}

// --- updating -------------------------------------------------------------------------------

TEST_F(WindowTest, DecliningEitherConfirmationLeavesTheDriveAlone)
{
    drives(1);
    package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(UpdaterTest::image(70000))});
    ASSERT_TRUE(open());
    mSim->clearLog(0);

    mAlerts.answer(2); // No
    updateButton()->click();
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    expectAlert(mAlerts.alerts[0], "Update KIVA ...", "Update '" + kDriveText + "'",
                "Do you really want to Update the selected KIVA?", AlertKind::Note,
                {QString("Yes"), QString("No"), std::nullopt}, 1, 2);
    EXPECT_EQ(worker(), nullptr);
    EXPECT_TRUE(updateButton()->isEnabled());
    EXPECT_TRUE(list()->isEnabled());

    mAlerts.answer(1); // Yes
    mAlerts.answer(2); // Cancel
    updateButton()->click();
    ASSERT_EQ(mAlerts.alerts.size(), 3u);
    expectAlert(mAlerts.alerts[2], "Update KIVA...", "You are about to Update a KIVA device.",
                "Press OK if you are sure you want to proceed.", AlertKind::Caution,
                {QString("OK"), QString("Cancel"), std::nullopt}, 1, 2);
    EXPECT_EQ(worker(), nullptr);
    EXPECT_TRUE(updateButton()->isEnabled());
    EXPECT_TRUE(list()->isEnabled());

    QTest::qWait(50);
    EXPECT_TRUE(mSim->log(0).empty());
}

TEST_F(WindowTest, SuccessfulUpdateReportsProgressThenRebuildsTheList)
{
    drives(1);
    const QByteArray image = UpdaterTest::image(4 * 65536 + 4096, 11);
    package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(image)});
    ASSERT_TRUE(open());
    const auto before = list()->itemData(0).value<TavexScsiLib::spDriveInfo>();

    std::vector<int> progress;
    QStringList messages;
    QObject recorder;
    int barAtOutcome = -1;
    QString statusAtOutcome;
    bool controlsAtOutcome = true;
    mAlerts.onPresent([&](const AlertRequest& alert) {
        if (alert.text == "You are about to Update a KIVA device.") {
            // The worker exists, not yet started: listen to it as the window will.
            QObject::connect(worker(), &cKIVAThread::signal_SetProgress, &recorder, [&](int v) { progress.push_back(v); });
            QObject::connect(worker(), &cKIVAThread::signal_SetMessage, &recorder, [&](const QString& m) { messages << m; });
        }
        if (alert.text == "Operation complete") {
            barAtOutcome = bar()->value();
            statusAtOutcome = status()->text();
            controlsAtOutcome = updateButton()->isEnabled() || list()->isEnabled();
        }
    });
    updateButton()->click();
    EXPECT_FALSE(updateButton()->isEnabled());
    EXPECT_FALSE(list()->isEnabled());
    ASSERT_TRUE(waitForIdle());

    ASSERT_EQ(mAlerts.alerts.size(), 3u);
    expectAlert(mAlerts.alerts[2], "Update KIVA...", "Operation complete", "Your KIVA device has been updated.",
                AlertKind::Note, kOkOnly, 1, 0);
    EXPECT_EQ(mAlerts.alerts[2].detailedText, "the tool partition is complete: 266240 bytes written and verified");
    // Writing moves the bar to 80; reading the image back takes it to 100.
    EXPECT_EQ(progress, (std::vector<int>{0, 19, 39, 59, 78, 80, 100}));
    EXPECT_EQ(messages, QStringList({"Updating ToolPart (24%)", "Updating ToolPart (49%)", "Updating ToolPart (73%)",
                                     "Updating ToolPart (98%)", "Updating ToolPart (100%)",
                                     "Verifying ToolPart (0%)", "Verifying ToolPart (100%)"}));
    EXPECT_EQ(barAtOutcome, 100);
    EXPECT_EQ(statusAtOutcome, "Verifying ToolPart (100%)");
    EXPECT_FALSE(controlsAtOutcome);

    EXPECT_EQ(bar()->value(), 0);
    EXPECT_EQ(status()->text(), "");
    EXPECT_TRUE(updateButton()->isEnabled());
    EXPECT_TRUE(list()->isEnabled());
    ASSERT_EQ(list()->count(), 1);
    const auto after = list()->itemData(0).value<TavexScsiLib::spDriveInfo>();
    ASSERT_TRUE(after);
    EXPECT_NE(TavexSDK::GetImpl(after), TavexSDK::GetImpl(before)); // a fresh enumeration
    EXPECT_EQ(vendor(0, 2048, 520).left(image.size()), image);
}

TEST_F(WindowTest, DriveGoneAfterTheUpdateLeavesControlsDisabled)
{
    drives(1);
    package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(UpdaterTest::image(65536))});
    ASSERT_TRUE(open());
    mAlerts.onPresent([&](const AlertRequest& alert) {
        if (alert.text == "Operation complete") // the drive leaves while the outcome is shown
            mSim->change([](SimDescription& d) { d.drives[0].present = false; });
    });
    updateButton()->click();
    ASSERT_TRUE(waitForIdle());
    ASSERT_EQ(mAlerts.alerts.size(), 3u);
    EXPECT_EQ(list()->itemText(0), "<No KIVA detected>");
    EXPECT_FALSE(list()->isEnabled());
    EXPECT_FALSE(updateButton()->isEnabled());
}

TEST_F(WindowTest, FailuresAreReportedWithTheirNumber)
{
    const struct {
        const char* name;
        SimFaults faults;
        const char* informative;
        const char* details;
    } cases[] = {
        {"ejection refused", [] { SimFaults f; f.ejectRefused = true; return f; }(),
         "The error -1 occured during the Update operation",
         "the drive's volumes could not be ejected.\nthe tool partition is untouched."},
        {"write error", [] { SimFaults f; f.writeErrorAt = 2048 + 130; return f; }(),
         "The error -2 occured during the Update operation",
         "write failed at vendor block 2178: CHECK CONDITION, MEDIUM ERROR"},
        {"lying drive", [] { SimFaults f; f.corruptWriteAt = 2048 + 130; return f; }(),
         "The error -2 occured during the Update operation", "verification mismatch at byte 66560"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mWindow.reset();
        mSim.reset();
        mAlerts.alerts.clear();
        drives(1);
        package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(UpdaterTest::image(3 * 65536, 2))});
        ASSERT_TRUE(open());
        mSim->setFaults(0, c.faults);
        updateButton()->click();
        ASSERT_TRUE(waitForIdle());
        ASSERT_EQ(mAlerts.alerts.size(), 3u);
        expectAlert(mAlerts.alerts[2], "Update KIVA...", "Operation failed", QString::fromLatin1(c.informative),
                    AlertKind::Stop, kOkOnly, 1, 0);
        EXPECT_TRUE(mAlerts.alerts[2].detailedText.startsWith(QString::fromLatin1(c.details)))
            << mAlerts.alerts[2].detailedText.toStdString();
        EXPECT_EQ(bar()->value(), 0);
        EXPECT_EQ(status()->text(), "");
        EXPECT_TRUE(updateButton()->isEnabled());
    }
}

TEST_F(WindowTest, QuitAndCloseWaitForTheUpdate)
{
    drives(1);
    const QByteArray image = UpdaterTest::image(6 * 65536, 4);
    package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(image)});
    ASSERT_TRUE(open());
    mWindow->show();

    bool closed = true;
    mAlerts.onPresent([&](const AlertRequest& alert) {
        if (alert.text == "Operation complete")
            QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
    });
    QTimer::singleShot(0, [&] {
        updateButton()->click(); // confirmed with the default answers; the worker runs now
        quitButton()->click();
        closed = mWindow->close();
    });
    QTimer::singleShot(30000, [] { QCoreApplication::exit(99); });
    // Quit would have ended the loop with 0; it ends only when the update has been reported.
    EXPECT_EQ(QCoreApplication::exec(), 7);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(mWindow->isVisible());

    QStringList texts;
    for (const AlertRequest& alert : mAlerts.alerts)
        texts << alert.text;
    EXPECT_EQ(texts, QStringList({"Update '" + kDriveText + "'", "You are about to Update a KIVA device.",
                                  "An update is in progress.", "An update is in progress.", "Operation complete"}));
    expectAlert(mAlerts.alerts[2], "KIVA updater", "An update is in progress.",
                "Please wait until the update has finished before quitting.", AlertKind::Caution, kOkOnly, 1, 0);
    EXPECT_EQ(vendor(0, 2048, 768), image);

    // Once the update has been reported, Quit ends the event loop.
    ASSERT_TRUE(waitForIdle());
    mAlerts.alerts.clear();
    QTimer::singleShot(0, [&] { quitButton()->click(); });
    QTimer::singleShot(30000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(mAlerts.alerts.empty());
}

} // namespace
