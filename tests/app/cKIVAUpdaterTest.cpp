/*
 * Drives the updater's main window, cKIVAUpdater, through its own buttons and list, against
 * simulated drives and package files written for each test. A test attaches drives, writes a
 * package into the temporary current directory, opens the window and then clicks or waits. The
 * results are read from three places: the alerts recorded by the scripted presenter, the widgets
 * found by object name, and the simulator's own copy of the tool partition. An update runs in a
 * worker that is a child of the window, so a click returns while it is still at work and tests
 * must wait until that child is gone.
 */
#include "cKIVAUpdater.h"

#include "UpdateJournal.h"
#include "UpdaterTestData.h"
#include "cKIVAThread.h"
#include "DriveListWatcher.h"

#include "FaultCases.h"
#include "ScriptedAlertPresenter.h"
#include "SigningKey.h"
#include "SimulatorFixture.h"
#include "TestApplication.h"

#include "DriveItemDelegate.h"
#include "KivaDeviceList.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMetaMethod>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

// Readable failures.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

using KivaPlatform::Sim::SimDescription;
using KivaPlatform::Sim::SimDriveSetup;
using KivaPlatform::Sim::SimFaults;
using KivaTest::SimulatorFixture;
namespace Protocol = KivaPlatform::Protocol;

// The item text keeps the product padded with blanks to its 16 characters (10 of text, 6 blanks),
// while the longer name trims it and adds serial and capacity. The number in brackets is the
// item's place in the list, so both constants fit only a drive shown as item 0.
const QString kDriveText = QStringLiteral("[0] - KIVA drive      ");
const QString kFirstDrive = QStringLiteral("[0] - KIVA drive, serial KIVA100001, 64.0 MiB");

// What a label or a tooltip shows of a text: the toolkit takes text that looks like markup for
// rich text.
QString shown(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // Reading the HTML back as plain text turns escaped markup such as &lt;b&gt; into the <b> a
    // user would see, so expectations can be written as they are read on screen.
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// Fixture for the tests that need a window. The order in a test is drives(), package(), open():
// the setup run by open() already reads the package and lists the drives, so whatever it should
// find has to exist before. Tests that open several windows reset mWindow between them.
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Qt needs a QApplication before the first widget is built, so this comes before
        // everything else.
        KivaTest::application();
        ASSERT_TRUE(mDir.isValid());
        ASSERT_TRUE(mData.isValid());
        // The window looks for its package in the current directory, which belongs to the whole
        // process. It is remembered here so that TearDown can put it back for the next test.
        mPreviousDir = QDir::currentPath();
        QDir::setCurrent(mDir.path());
    }

    void TearDown() override
    {
        // The window goes first because its list holds drives that come from the simulator. The
        // directory is changed back last but still before mDir is destroyed, so the process is no
        // longer inside the folder when that is removed.
        mWindow.reset();
        mSim.reset();
        QDir::setCurrent(mPreviousDir);
    }

    // Attaches count simulated drives, all made from setup; adjust, if given, can then change
    // single drives in the description. Assigning to mSim builds the new simulator before the old
    // one is destroyed, which is why tests that call this in a loop reset mSim, and the window
    // before it, themselves.
    void drives(int count, const SimDriveSetup& setup = SimulatorFixture::smallPartition(),
                const KivaTest::SimulatorFixture::Adjust& adjust = {})
    {
        mSim = std::make_unique<KivaTest::SimulatorFixture>(count, setup, adjust);
    }

    // Writes the package into the current directory, under the name looked for by default. A
    // failed ASSERT here marks the test as failed but returns only from this helper, not from the
    // test.
    void package(const UpdaterTest::Package& package, const QString& name = QStringLiteral("kivaupdate.cab"))
    {
        ASSERT_TRUE(package.write(mDir.filePath(name)));
    }

    // Builds the window and runs its setup as the program does, with mData as the data folder
    // installed with the program and the package given by mPackageArgument, if any.
    bool open()
    {
        mWindow = std::make_unique<cKIVAUpdater>();
        // The search has to be set before setup(), which loads the package and returns false when
        // it is refused. With an empty mPackageArgument the current directory and then mData are
        // searched.
        mWindow->SetPackageSearch(mPackageArgument, {mData.path()});
        return mWindow->setup();
    }

    // Looks the widget up by object name at any depth below the window. A name that is not found,
    // or belongs to another type, is reported with the name, since the null pointer alone would
    // not tell which widget is missing.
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
    QLabel* driveLabel() { return widget<QLabel>("driveLBL"); }
    // Null is a normal answer here, meaning that no update is under way, so unlike widget() this
    // reports nothing.
    cKIVAThread* worker() { return mWindow->findChild<cKIVAThread*>(); }

    // Keeps the event loop running while it waits, which the worker's signals need to reach the
    // window. It returns true at once if no update was started, so a test that needs one also
    // checks the alerts. The outcome has been presented by the time the worker is gone.
    bool waitForIdle() { return QTest::qWaitFor([this] { return worker() == nullptr; }, 30000); }


    // Reads the tool partition straight from the simulator's store, not through the window or the
    // worker, so it shows what was really written. Blocks are 512 bytes and the image starts at
    // block 2048: 520 blocks give 266240 bytes.
    QByteArray vendor(int drive, std::uint64_t block, std::uint32_t count)
    {
        QByteArray data;
        std::string error;
        EXPECT_TRUE(mSim->store().readVendor(drive, block, count, data, error)) << error;
        return data;
    }

    // mDir becomes the current directory and mData stands for the data folder installed with the
    // program. They are separate so that a test can tell which of the two a package was loaded
    // from.
    QTemporaryDir mDir;
    QTemporaryDir mData;
    QString mPackageArgument;
    QString mPreviousDir;
    // Records every alert and answers it: answer(n) queues one reply, a button number counted from
    // 1, and an alert with no reply queued takes its default button. A callback given to onPresent
    // runs while the alert is up. Members are destroyed in reverse order, so being declared before
    // mWindow it outlives the window.
    ScriptedAlertPresenter mAlerts;
    std::unique_ptr<KivaTest::SimulatorFixture> mSim;
    std::unique_ptr<cKIVAUpdater> mWindow;
};

// Compares the parts of an alert that are fixed for its kind. The detailed text and the advice
// depend on the case and are left to the caller. Buttons are numbered from 1, and 0 means none: an
// alert with only OK has default 1 and cancel 0, Yes and No have 1 and 2.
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

// An alert has three button places; those not used hold nullopt, not an empty string.
const std::array<std::optional<QString>, 3> kOkOnly{QString("OK"), std::nullopt, std::nullopt};

// --- start-up -------------------------------------------------------------------------------

TEST_F(WindowTest, OpensThePackageByEitherName)
{
    drives(1);
    for (const char* name : {"kivaupdate.cab", ".kivaupdate.cab"}) {
        SCOPED_TRACE(name);
        // Does nothing on the first pass. On the second it takes away the package written under
        // the plain name, which would otherwise still be there to be loaded and would hide a
        // failure to find the dotted name.
        QFile::remove(mDir.filePath("kivaupdate.cab"));
        package(UpdaterTest::Package(), QString::fromLatin1(name));
        ASSERT_TRUE(open());
        // The default package carries version 0x01020304, one byte for each number: 1.2.3, build
        // 4.
        EXPECT_EQ(mWindow->windowTitle(), "KIVA updater - package 1.2.3 (build 4)");
        EXPECT_TRUE(mAlerts.alerts.empty());
        mWindow.reset();
    }
}

// Each kind of unusable package gives the same short alert; only the details and the advice tell
// the cases apart. That is why the common text is compared once in the loop and the rest comes
// from the table.
TEST_F(WindowTest, UnusablePackageIsReportedAndRefused)
{
    drives(1);
    UpdaterTest::Package noVersion;
    noVersion.version.reset();
    // Asked from the process instead of taken from mDir, because the messages hold the path as the
    // process sees it. On Unix the two differ when the temporary folder is reached through a
    // symbolic link.
    const QString here = QDir::currentPath();
    const QString file = here + "/kivaupdate.cab";
    const QString notAPackage = file + " is not a KIVA updater package, or it is damaged. Get a new copy of the package "
                                       "from the maker.";
    // In bytes, nullopt and an empty array are different cases: with nullopt no file is written
    // and the advice tells where to get a package, with an empty array there is a file of length
    // zero and the advice calls it damaged.
    const struct {
        const char* name;
        std::optional<QByteArray> bytes; // nothing: no package file at all
        const char* details;              // what the details say of it
        QString advice;
    } cases[] = {
        {"no package", std::nullopt, "kivaupdate.cab: is not there",
         "No updater package was found in " + here + " or " + mData.path() + ". Start the updater in the folder that "
         "holds kivaupdate.cab, give it one with --package FILE, or install a .deb that carries one."},
        {"not a package", QByteArray("this is not a package at all"), "kivaupdate.cab: is not a KIVA", notAPackage},
        {"no version", noVersion.bytes(), "kivaupdate.cab: has no version",
         file + " carries no version. Get a new copy of the package from the maker."},
        {"truncated", UpdaterTest::Package().bytes().chopped(1), "kivaupdate.cab: is not a KIVA", notAPackage},
        {"empty", QByteArray(), "kivaupdate.cab: is an empty file", notAPackage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file of the row before must go, or a row that writes none would be tested with the
        // old one.
        QFile::remove(mDir.filePath("kivaupdate.cab"));
        if (c.bytes)
            ASSERT_TRUE(RawPackage::writeFile(mDir.filePath("kivaupdate.cab"), *c.bytes));
        mAlerts.alerts.clear();
        EXPECT_FALSE(open());
        ASSERT_EQ(mAlerts.alerts.size(), 1u);
        expectAlert(mAlerts.alerts[0], "KIVA updater error...", "The package cannot be loaded.",
                    "The package seems to be corrupted. Please reinstall the updater.", AlertKind::Stop, kOkOnly, 1, 0);
        EXPECT_EQ(mAlerts.alerts[0].advice, c.advice);
        // The details name every file looked for, here and in the installed data folder, and why
        // each was not used.
        const QString details = mAlerts.alerts[0].detailedText;
        // Two folders with two names each make four lines, one per file looked for, and so three
        // line breaks.
        EXPECT_EQ(details.count('\n'), 3) << details.toStdString();
        EXPECT_TRUE(details.contains(c.details)) << details.toStdString();
        for (const QString& looked : {file, here + "/.kivaupdate.cab", mData.filePath("kivaupdate.cab"),
                                      mData.filePath(".kivaupdate.cab")})
            EXPECT_TRUE(details.contains(looked + ": ")) << details.toStdString();
        mWindow.reset();
    }
}

// As kivaupdate does: the current directory first, then the data folder installed with the
// program; a package given on the command line replaces both.
TEST_F(WindowTest, ThePackageIsFoundInTheDataFolderOrWhereItIsGiven)
{
    drives(1);
    UpdaterTest::Package other;
    // Each package in this test has its own version, so the window title alone shows which file
    // was loaded: 0x02000001 reads as 2.0.0 (build 1).
    other.version = 0x02000001;
    ASSERT_TRUE(other.write(mData.filePath("kivaupdate.cab")));
    ASSERT_TRUE(open());
    EXPECT_EQ(mWindow->windowTitle(), "KIVA updater - package 2.0.0 (build 1)");
    EXPECT_TRUE(mAlerts.alerts.empty());
    mWindow.reset();

    package(UpdaterTest::Package());
    // Both folders now hold a usable package, so this open tests the order of the search and not
    // just whether a file can be found.
    ASSERT_TRUE(open());
    EXPECT_EQ(mWindow->windowTitle(), "KIVA updater - package 1.2.3 (build 4)") << "the current directory comes first";
    mWindow.reset();

    QTemporaryDir elsewhere;
    UpdaterTest::Package given;
    given.version = 0x03000002;
    ASSERT_TRUE(given.write(elsewhere.filePath("maker.cab")));
    // The name and the folder are ones the search would not try, and the packages in the other two
    // places are still there. Version 3.0.0 in the title can therefore come only from the file
    // given.
    mPackageArgument = elsewhere.filePath("maker.cab");
    ASSERT_TRUE(open());
    EXPECT_EQ(mWindow->windowTitle(), "KIVA updater - package 3.0.0 (build 2)");
    mWindow.reset();

    // A package given by name is not replaced by another when it is missing: two usable ones still
    // lie in the searched folders, yet setup fails. The details then hold one line, for the one
    // file that was tried.
    mPackageArgument = elsewhere.filePath("missing.cab");
    EXPECT_FALSE(open());
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    EXPECT_EQ(mAlerts.alerts[0].text, "The package cannot be loaded.");
    EXPECT_EQ(mAlerts.alerts[0].detailedText, mPackageArgument + ": is not there");
    EXPECT_EQ(mAlerts.alerts[0].advice,
              mPackageArgument + " is not there. Check the name of the package given with --package.");
}

// Once a trusted key is installed, a package loads only with a matching signature by that key for
// that very version. Tests that install no key load the same package unsigned.
TEST_F(WindowTest, WithATrustedKeyOnlyPackagesItSignedAreLoaded)
{
    drives(1);
    const KivaTest::SigningKey key;
    // Never installed, so its signatures are well formed but come from a key this computer does
    // not trust.
    const KivaTest::SigningKey stranger;
    ASSERT_TRUE(key.install(QString::fromStdString(mSim->directory()) + "/keys"));
    const QString path = mDir.filePath("kivaupdate.cab");
    const QString file = QDir::currentPath() + "/kivaupdate.cab";
    // Each row's sign function runs after a fresh package has been written and before the window
    // opens. An empty details text marks the row that must load; the loop takes the expected
    // result of open() from it.
    const struct {
        const char* name;
        std::function<void()> sign;
        QString details; // empty: the package loads
        QString advice;
    } cases[] = {
        {"unsigned", [] {}, "no signature file kivaupdate.cab.minisig",
         file + " is not signed, and this computer takes only signed packages. Get the package with its signature "
                "file (.minisig) from the maker."},
        {"unknown key", [&] { stranger.signPackage(path, 0x01020304); }, "signed by an unknown key (id " + stranger.id() + ")",
         file + " is not signed by a trusted key. Get a package signed by the maker."},
        {"changed after signing",
         [&] {
             // The order matters: the package is signed first and one byte is changed after that,
             // so the signature itself is sound but belongs to other contents. The QFile closes
             // when the lambda returns, which puts the byte on disk before the window reads the
             // package.
             key.signPackage(path, 0x01020304);
             QFile file(path);
             file.open(QIODevice::ReadWrite);
             file.seek(20);
             file.putChar('x');
         },
         "the signature does not match the file",
         file + " was changed after it was signed. Do not use this file: get the package again from the maker."},
        {"signed for another version", [&] { key.signPackage(path, 0x01020305); },
         "the signature is for package 1.2.3.5, this is 1.2.3.4",
         "The signature of " + file + " is for another version of the package. Get the package and its own signature "
                                      "file from the maker."},
        {"no signature in the signature file",
         [&] { KivaTest::SigningKey::writeFile(path + ".minisig", "not a signature\n"); },
         "the signature file kivaupdate.cab.minisig",
         "The signature of " + file + " cannot be read. Get the package and its signature file again from the maker."},
        {"signed", [&] { key.signPackage(path, 0x01020304); }, QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        package(UpdaterTest::Package());
        // Keeps the rows independent of their order: without this, a row that signs nothing would
        // find the signature file left by the one before.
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
            // Only the start is compared, because the details may go on after it; the row with the
            // unreadable signature file names just the file and leaves the reason open.
            EXPECT_TRUE(mAlerts.alerts[0].detailedText.startsWith(c.details)) << mAlerts.alerts[0].detailedText.toStdString();
            EXPECT_EQ(mAlerts.alerts[0].advice, c.advice);
        }
        mWindow.reset();
    }
}

// The package is signed by an installed key and would load on its own. The stray file beside that
// key is what refuses it, so one bad entry in a key folder blocks every package instead of being
// skipped.
TEST_F(WindowTest, AKeyFolderHoldingWhatIsNoKeyRefusesTheSignedPackage)
{
    drives(1);
    const KivaTest::SigningKey key;
    const QString keys = QString::fromStdString(mSim->directory()) + "/keys";
    ASSERT_TRUE(key.install(keys));
    // The contents are those of a real key, made just for this line, so that only the file name,
    // with its leading dot, can be the reason for the refusal.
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
    EXPECT_TRUE(mAlerts.alerts[0].advice.contains("the trusted key folders of this computer hold something that is "
                                                  "not a trusted key"))
        << mAlerts.alerts[0].advice.toStdString();
}

// The journal kept on this computer is what makes a package count as older. The package is signed
// by an installed key, so the refusal cannot come from its signature.
TEST_F(WindowTest, AnOlderSignedPackageIsNotWrittenOverANewerOne)
{
    drives(1);
    const KivaTest::SigningKey key;
    ASSERT_TRUE(key.install(QString::fromStdString(mSim->directory()) + "/keys"));
    package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(UpdaterTest::image(70000, 3))});
    ASSERT_TRUE(key.signPackage(mDir.filePath("kivaupdate.cab"), 0x01020304));
    ASSERT_TRUE(open());
    // The journal knows drives by serial number, so the entry must carry the one the listed drive
    // reports, or it would not be taken as this drive's history.
    const std::string serial = list()->itemData(0).value<TavexScsiLib::spDriveInfo>()->uniqueId;
    UpdateJournal::Entry newer;
    newer.time = QDateTime::currentDateTimeUtc();
    newer.drive = QString::fromStdString(serial);
    newer.packageVersion = 0x01020400;
    newer.outcome = "success";
    newer.state = "complete";
    ASSERT_TRUE(UpdateJournal(mSim->userStateFolder()).append(newer));
    // 2048 blocks are 1 MiB from the start of the tool partition, far more than the 70000 bytes of
    // the image, so a write of any part of it would show.
    const QByteArray before = vendor(0, 2048, 2048);

    updateButton()->click();
    // The refusal comes out of the click itself, before either confirmation: it is the only alert,
    // and no worker has been made.
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    expectAlert(mAlerts.alerts[0], "KIVA updater error...", "This package is older than the one on the KIVA.",
                "The KIVA is not updated with an older package.", AlertKind::Stop, kOkOnly, 1, 0);
    EXPECT_EQ(mAlerts.alerts[0].detailedText,
              "package 1.2.3.4 is older than 1.2.4.0, which this computer installed on drive " + newer.drive);
    EXPECT_EQ(mAlerts.alerts[0].advice, "The package is older than the one this computer last installed on " + kFirstDrive
                                            + ". Use a package at least as new, or write this one with kivaupdate "
                                              "--allow-older.");
    EXPECT_EQ(worker(), nullptr);
    EXPECT_TRUE(updateButton()->isEnabled());
    EXPECT_EQ(vendor(0, 2048, 2048), before);
}

// The flag 0x40000000 makes a package an OEM one, and only then does OEMPkgTitle replace the
// title; the last row has the attribute without the flag and keeps the usual text. The places %1
// to %3 take the first three version numbers, so 0x01020304 gives 1.2.3 and the build is not
// shown.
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

// The window cannot be resized because its minimum and maximum sizes are equal: Qt limits resize()
// to that range, so both a larger and a smaller request leave it at 340 by 265.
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

    // Positions are relative to the widget's parent, so those of the widgets inside the infoGRP
    // box count from the corner of the box. A point size of -1 marks widgets whose font is not
    // checked.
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
            // family() gives the name that was asked for, not the font found for it, so this holds
            // on systems without that font too.
            EXPECT_EQ(child->font().family(), "Lucida Grande") << w.name;
            EXPECT_EQ(child->font().pointSize(), w.pointSize) << w.name;
        }
    }
    EXPECT_EQ(widget<QPushButton>("quitBtn")->text(), "&Quit"); // "Quit", Alt+Q
    EXPECT_EQ(widget<QGroupBox>("infoGRP")->title(), "KIVA device list");
    EXPECT_EQ(list()->parentWidget(), widget<QGroupBox>("infoGRP"));
    EXPECT_FALSE(bar()->isTextVisible());
    EXPECT_EQ(bar()->value(), 0);
    EXPECT_EQ(widget<QLabel>("logo")->pixmap().size(), QSize(80, 40));
    // The background is a brush in the window's palette, not a widget, so its image is reached
    // through the brush's texture.
    EXPECT_EQ(mWindow->palette().brush(QPalette::Window).texture().size(), QSize(500, 650));

    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The window is centred in the space left by panels, with whole-number division: 1920 by 1040
    // would give (790, 387). It has not been shown yet, so no window manager has had a chance to
    // move it.
    EXPECT_EQ(mWindow->pos(), QPoint((available.width() - 340) / 2, (available.height() - 265) / 2));
}

// A path missing from the resources gives a null image of size 0 by 0, so the size check also
// catches a lost or renamed file. The background is the one stored in 8-bit grey without an alpha
// channel; the other two need theirs to lie on top of it.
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
    // Starting at methodOffset() leaves out what is inherited from Qt's classes, so only the
    // window's own methods are looked at.
    const QMetaObject& meta = cKIVAUpdater::staticMetaObject;
    QStringList slotNames;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        // The window declares no signals of its own: it receives from the worker and from its
        // widgets. Methods that are neither signals nor slots are passed over.
        EXPECT_NE(meta.method(i).methodType(), QMetaMethod::Signal);
        if (meta.method(i).methodType() == QMetaMethod::Slot)
            slotNames << QString::fromLatin1(meta.method(i).methodSignature());
    }
    // Signatures are compared letter for letter and in the order of declaration. They are in Qt's
    // normalized form, where a const reference to a QString is written as QString, so renaming or
    // reordering a slot fails here.
    EXPECT_EQ(slotNames, QStringList({"on_kivaListCB_activated(int)", "on_updateBtn_clicked()", "on_quitBtn_clicked()",
                                  "on_set_message(QString)", "on_set_progess(int)", "on_update_finished()"}));
}

// --- the device list -----------------------------------------------------------------------

TEST_F(WindowTest, ListsKivaDrivesWithTheirProductText)
{
    // Three drives are attached but only the first may be listed: the second has the right vendor
    // and the wrong product, and the third stops answering partway through start-up.
    drives(3, SimulatorFixture::smallPartition(), [](SimDescription& d) {
        d.drives[1].product = "KIVA other      "; // the right maker, another product
        d.drives[2].faults.vanishAfter = 3;      // answers the manager, then not the window's INQUIRY
    });
    package(UpdaterTest::Package());
    ASSERT_TRUE(open());
    ASSERT_EQ(list()->count(), 1);
    EXPECT_EQ(list()->itemText(0), kDriveText); // the product's trailing blanks stay
    // The same facts are offered in several places, each in its own form: the tooltip has no item
    // number, the accessible text has it, and the details line and the label under the list leave
    // out the product.
    EXPECT_EQ(shown(list()->itemData(0, Qt::ToolTipRole).toString()), "KIVA drive, serial KIVA100001, 64.0 MiB");
    EXPECT_EQ(list()->itemData(0, Qt::AccessibleTextRole).toString(), kFirstDrive);
    EXPECT_EQ(list()->itemData(0, DriveItemDelegate::kDetailsRole).toString(), "serial KIVA100001, 64.0 MiB");
    EXPECT_EQ(driveLabel()->text(), "serial KIVA100001, 64.0 MiB");
    EXPECT_FALSE(list()->itemIcon(0).isNull());
    // Each item carries the drive it stands for as its data, and tests identify the drive by the
    // serial number there, since the visible item texts are alike.
    const auto drive = list()->itemData(0).value<TavexScsiLib::spDriveInfo>();
    ASSERT_TRUE(drive);
    EXPECT_EQ(drive->uniqueId, mSim->description().drives[0].serial);
    EXPECT_EQ(list()->currentIndex(), 0);
    EXPECT_TRUE(list()->isEnabled());
    EXPECT_TRUE(updateButton()->isEnabled());
    EXPECT_EQ(updateButton()->text(), "&Update"); // "Update", Alt+U
    EXPECT_EQ(status()->text(), "");
}

// Named as the list names them, attached or not; the list says it of the drive too.
TEST_F(WindowTest, UnfinishedUpdateIsNamedOnceTheListIsFilled)
{
    drives(1);
    package(UpdaterTest::Package());
    const QDateTime started = QDateTime::currentDateTimeUtc();
    UpdateJournal journal(mSim->userStateFolder());
    // Marks two updates as begun and never ended: one for the attached drive and one for a serial
    // that is not attached, which the alert must name as well.
    ASSERT_TRUE(journal.markStarted({"KIVA100001", "KIVA drive", 0x01020304, started}));
    ASSERT_TRUE(journal.markStarted({"KIVA100009", "KIVA drive", 0x01020304, started}));
    // Starts at a value the list cannot have, so the check below also fails if the callback never
    // runs.
    int itemsAtAlert = -1;
    // Counts the items while the alert is up. One item at that moment shows that the list was
    // filled first, which the alert needs to name drives as the list does.
    mAlerts.onPresent([&](const AlertRequest&) { itemsAtAlert = list()->count(); });
    ASSERT_TRUE(open());
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    EXPECT_EQ(mAlerts.alerts[0].text, "An earlier update did not finish.");
    const QString when = QLocale().toString(started.toLocalTime(), QLocale::ShortFormat);
    const QString informative = mAlerts.alerts[0].informativeText;
    EXPECT_TRUE(informative.contains("\n" + kFirstDrive + ", update started " + when)) << informative.toStdString();
    EXPECT_TRUE(informative.contains("\nserial KIVA100009 (not attached), update started " + when)) << informative.toStdString();
    EXPECT_EQ(mAlerts.alerts[0].kind, AlertKind::Caution);
    EXPECT_EQ(itemsAtAlert, 1);
    EXPECT_EQ(list()->itemData(0, Qt::AccessibleTextRole).toString(), kFirstDrive + ", last update did not finish");
    // The label puts the state on a second line, where the accessible text joins it with a comma.
    EXPECT_EQ(driveLabel()->text(), "serial KIVA100001, 64.0 MiB\nlast update did not finish");
}

// With several drives every item reads the same: the drive an unfinished update names becomes
// current, the confirmations name the drive by serial and capacity, the status line says what
// happens before the first progress, and the drive updated stays current afterwards.
TEST_F(WindowTest, TheDriveWorkedOnIsTheOneNamedAndChosen)
{
    drives(2);
    package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(UpdaterTest::image(65536))});
    // The second drive is marked, not the first, so that a current index of 1 cannot be just the
    // default choice.
    ASSERT_TRUE(UpdateJournal(mSim->userStateFolder())
                    .markStarted({"KIVA100002", "KIVA drive", 0x01020304, QDateTime::currentDateTimeUtc()}));
    ASSERT_TRUE(open());
    ASSERT_EQ(list()->count(), 2);
    EXPECT_EQ(list()->currentIndex(), 1) << "the drive the start-up alert names";

    // Drops the start-up alert, so that alerts 0 and 1 below are the two confirmations and alert 2
    // is the outcome.
    mAlerts.alerts.clear();
    updateButton()->click();
    // Can be read right after the click because the worker reports through the event loop, which
    // has not run since. This is the text the window sets itself.
    EXPECT_EQ(status()->text(), "Ejecting volumes…");
    ASSERT_TRUE(waitForIdle());
    ASSERT_EQ(mAlerts.alerts.size(), 3u);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(mAlerts.alerts[i].detailedText,
                  "[1] - KIVA drive, serial KIVA100002, 64.0 MiB, last update did not finish");
    EXPECT_EQ(mAlerts.alerts[2].text, "Operation complete");
    // The list was rebuilt after the update, so the choice must have been carried over to the new
    // items.
    EXPECT_EQ(list()->currentIndex(), 1) << "the drive just updated";
    EXPECT_EQ(driveLabel()->text(), "serial KIVA100002, 64.0 MiB\nupdated");
}

// A drive that drops out leaves no gap: the second drive takes index 0 and the number [0] in its
// text, so the number tells the place in the list and not which attached drive it is. The serial
// shows which one it is.
TEST_F(WindowTest, FirstDriveFailingTheWindowsInquiryLeavesTheSecondAsItemZero)
{
    drives(2, SimulatorFixture::smallPartition(), [](SimDescription& d) { d.drives[0].faults.vanishAfter = 3; });
    package(UpdaterTest::Package());
    ASSERT_TRUE(open());
    ASSERT_EQ(list()->count(), 1);
    EXPECT_EQ(list()->itemText(0), kDriveText);
    const auto drive = list()->itemData(0).value<TavexScsiLib::spDriveInfo>();
    ASSERT_TRUE(drive);
    EXPECT_EQ(drive->uniqueId, mSim->description().drives[1].serial);
}

// With no drive the list is not empty but holds one item without data. Code that counts items must
// therefore look at the data too, or it takes the placeholder for a drive.
TEST_F(WindowTest, NoDriveShowsThePlaceholder)
{
    drives(1, SimulatorFixture::smallPartition(), [](SimDescription& d) { d.drives[0].vendor = "Other   "; });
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
    drives(2, SimulatorFixture::smallPartition(), [](SimDescription& d) { d.drives[1].present = false; });
    package(UpdaterTest::Package());
    ASSERT_TRUE(open());
    ASSERT_EQ(list()->count(), 1);
    const std::string second = mSim->description().drives[1].serial;
    auto driveAt = [this](int i) { return list()->itemData(i).value<TavexScsiLib::spDriveInfo>(); };

    // Nothing in the window is called here: it has to notice the change by itself, and it does so
    // from the event loop, so the test waits for the result with a limit instead of checking at
    // once.
    mSim->change([](SimDescription& d) { d.drives[1].present = true; }); // plugged in
    ASSERT_TRUE(QTest::qWaitFor([this] { return list()->count() == 2; }, 10000));
    list()->setCurrentIndex(1);

    // The other drive goes: the chosen one stays chosen, now as item 0.
    mSim->change([](SimDescription& d) { d.drives[0].present = false; });
    ASSERT_TRUE(QTest::qWaitFor([this] { return list()->count() == 1; }, 10000));
    ASSERT_TRUE(driveAt(0));
    // The drive is found again by its serial and not by its position: it was item 1 and is now
    // item 0.
    EXPECT_EQ(driveAt(0)->uniqueId, second);
    EXPECT_EQ(list()->itemText(0), kDriveText);
    EXPECT_TRUE(updateButton()->isEnabled());

    mSim->change([](SimDescription& d) { d.drives[1].present = false; });
    // Waits for the text because the count would not change: one drive and the placeholder both
    // make one item.
    ASSERT_TRUE(QTest::qWaitFor([this] { return list()->itemText(0) == "<No KIVA detected>"; }, 10000));
    EXPECT_FALSE(updateButton()->isEnabled());
    EXPECT_FALSE(list()->isEnabled());
}

// A partition is unmounted, which changes the simulated system but not the set of drives. A
// rebuild would put new drive objects into the items, so finding the same one shows that the list
// was left alone.
TEST_F(WindowTest, ChangesOtherThanDrivesLeaveTheListAlone)
{
    drives(1);
    package(UpdaterTest::Package());
    ASSERT_TRUE(open());
    const auto before = list()->itemData(0).value<TavexScsiLib::spDriveInfo>();
    mSim->change([](SimDescription& d) { d.drives[0].partitions[0].mounted = false; });
    // A fixed wait, because the test is for something not happening; three settle times give the
    // watcher room to act if it were going to.
    QTest::qWait(DriveListWatcher::kSettleMs * 3);
    EXPECT_TRUE(list()->itemData(0).value<TavexScsiLib::spDriveInfo>() == before) << "the list was rebuilt";
}

TEST_F(WindowTest, AnUpdateUnderWayIsNotDisturbedByAChangeOfDrives)
{
    drives(2, SimulatorFixture::smallPartition(), [](SimDescription& d) { d.drives[1].present = false; });
    package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(UpdaterTest::image(70000))});
    ASSERT_TRUE(open());
    int countDuringConfirmation = -1;
    QString chosenDuringConfirmation;
    mAlerts.onPresent([&](const AlertRequest&) {
        // Only the first alert matters; the guard keeps a later one from attaching the drive again
        // and overwriting what was noted.
        if (countDuringConfirmation >= 0)
            return;
        mSim->change([](SimDescription& d) { d.drives[1].present = true; });
        // Runs the event loop while the confirmation is still open, so the watcher can see the new
        // drive at the worst moment, when a rebuild could change which drive the user is agreeing
        // to.
        QTest::qWait(DriveListWatcher::kSettleMs * 4);
        countDuringConfirmation = list()->count();
        chosenDuringConfirmation = list()->currentText();
    });
    // Queued before the click, because the alert is answered inside it: when mouseClick returns,
    // the answer No has already been dealt with.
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
    // Opening the window has already sent commands to the drive. Clearing the log leaves only what
    // the two attempts cause.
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

    // Two replies for the next click, used in order: Yes at the first confirmation, Cancel at the
    // second. With the one alert from before this makes three in all.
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

    // Gives anything still queued a moment to run before the log is judged empty.
    QTest::qWait(50);
    EXPECT_TRUE(mSim->log(0).empty());
}

// Follows one update from the second confirmation to the rebuilt list, and checks that the bar,
// the messages and the status line agree with each other and with what was stored.
TEST_F(WindowTest, SuccessfulUpdateReportsProgressThenRebuildsTheList)
{
    drives(1);
    // Four pieces of 64 KiB and one of 4 KiB, 266240 bytes. Writing fills the bar up to 80: after
    // the third piece 196608 bytes are done, 73.8 percent, and 80 times that is 59.08, shown as
    // 59. Working from the rounded 73 would give 58, so the share has to be taken from the bytes.
    const QByteArray image = UpdaterTest::image(4 * 65536 + 4096, 11);
    package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(image)});
    ASSERT_TRUE(open());
    const auto before = list()->itemData(0).value<TavexScsiLib::spDriveInfo>();

    std::vector<int> progress;
    QStringList messages;
    QStringList statuses; // the status line as each progress arrives, before the window takes it
    // Receives the worker's signals for the lambdas below. As it lives in the test's thread, they
    // run there, and its destruction ends the connections.
    QObject recorder;
    int barAtOutcome = -1;
    QString statusAtOutcome;
    // Starts as true, the wrong answer, so the check fails if the outcome alert never comes.
    bool controlsAtOutcome = true;
    mAlerts.onPresent([&](const AlertRequest& alert) {
        // The second confirmation is the earliest moment at which a worker can be found.
        // Connecting here, ahead of the window, makes the recorder hear each signal first, so it
        // sees the status line as it was before that signal.
        if (alert.text == "You are about to Update a KIVA device.") {
            // The worker exists, not yet started: listen to it as the window will.
            QObject::connect(worker(), &cKIVAThread::signal_SetProgress, &recorder, [&](int v) {
                progress.push_back(v);
                statuses << status()->text();
            });
            QObject::connect(worker(), &cKIVAThread::signal_SetMessage, &recorder, [&](const QString& m) { messages << m; });
        }
        if (alert.text == "Operation complete") {
            barAtOutcome = bar()->value();
            statusAtOutcome = status()->text();
            controlsAtOutcome = updateButton()->isEnabled() || list()->isEnabled();
        }
    });
    // The click returns with the worker started, so the disabled controls below are seen during
    // the update.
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
    // The percentages here are of the current phase, not of the bar: 65536 of 266240 bytes are 24
    // percent of the writing but 19 on the bar. Verifying starts again at 0 while the bar stands
    // at 80.
    EXPECT_EQ(messages, QStringList({"Updating ToolPart (24%)", "Updating ToolPart (49%)", "Updating ToolPart (73%)",
                                     "Updating ToolPart (98%)", "Updating ToolPart (100%)",
                                     "Verifying ToolPart (0%)", "Verifying ToolPart (100%)"}));
    // The status line names the phase in words, with the bar's share of the whole update (the
    // time left comes only after a while, which this update does not take).
    ASSERT_EQ(statuses.size(), 7);
    // Each entry lags one step behind the progress that recorded it: entry 2 was taken when 39
    // arrived and still shows 19, and entry 6 was taken at 100 and shows 80.
    EXPECT_EQ(statuses[0], "Ejecting volumes…");
    EXPECT_TRUE(statuses[2].startsWith("Writing: 19%")) << statuses[2].toStdString();
    EXPECT_TRUE(statuses[6].startsWith("Checking what was written: 80%")) << statuses[6].toStdString();
    EXPECT_EQ(barAtOutcome, 100);
    EXPECT_TRUE(statusAtOutcome.startsWith("Checking what was written: 100%")) << statusAtOutcome.toStdString();
    EXPECT_FALSE(controlsAtOutcome);

    // Bar and status line are cleared only after the outcome alert is answered; while it was up
    // they still showed 100 percent, as noted above.
    EXPECT_EQ(bar()->value(), 0);
    EXPECT_EQ(status()->text(), "");
    EXPECT_TRUE(updateButton()->isEnabled());
    EXPECT_TRUE(list()->isEnabled());
    ASSERT_EQ(list()->count(), 1);
    const auto after = list()->itemData(0).value<TavexScsiLib::spDriveInfo>();
    ASSERT_TRUE(after);
    EXPECT_NE(TavexSDK::GetImpl(after), TavexSDK::GetImpl(before)); // a fresh enumeration
    // 520 blocks are exactly the 266240 bytes of the image, so even the short last piece is
    // compared in full.
    EXPECT_EQ(vendor(0, 2048, 520).left(image.size()), image);
}

TEST_F(WindowTest, DriveGoneAfterTheUpdateLeavesControlsDisabled)
{
    drives(1);
    package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(UpdaterTest::image(65536))});
    ASSERT_TRUE(open());
    // The drive is removed while the outcome alert is still open, before the window rebuilds its
    // list. The rebuild after the alert must then show the placeholder and must not simply enable
    // the controls again.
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
    // Error -1 stands for a failed ejection, -2 for both a failed write and a failed check. The
    // two -2 rows point at the same place: vendor block 2178 is block 130 of the image, since that
    // starts at 2048, and 130 blocks of 512 bytes are byte 66560, two blocks into the second 64
    // KiB piece.
    const struct {
        const char* fault; // the row of the fault table
        const char* informative;
        const char* details;
    } cases[] = {
        {"ejection refused", "The error -1 occured during the Update operation",
         "the drive's volumes could not be ejected.\nthe tool partition is untouched."},
        {"write error", "The error -2 occured during the Update operation",
         "write failed at vendor block 2178: CHECK CONDITION, MEDIUM ERROR"},
        {"lying drive", "The error -2 occured during the Update operation", "verification mismatch at byte 66560"},
    };
    for (const auto& c : cases) {
        const KivaTest::FaultCase& f = KivaTest::faultCase(c.fault);
        SCOPED_TRACE(f.name);
        // Window, then simulator, then the new drives: the old window must not outlive the
        // simulator its drives belong to.
        mWindow.reset();
        mSim.reset();
        mAlerts.alerts.clear();
        drives(1);
        package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(UpdaterTest::image(3 * 65536, 2))});
        ASSERT_TRUE(open());
        // Set only after the window has opened, so that the fault strikes the update and not the
        // listing of drives at start-up.
        mSim->setFaults(0, f.faults);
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

// Asks to quit in both ways while the worker runs. Each request must raise its own alert and leave
// the window open, and the update must still be completed and reported.
TEST_F(WindowTest, QuitAndCloseWaitForTheUpdate)
{
    drives(1);
    const QByteArray image = UpdaterTest::image(6 * 65536, 4);
    package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(image)});
    ASSERT_TRUE(open());
    mWindow->show();

    // Starts as true so that the test fails if close() is never reached.
    bool closed = true;
    mAlerts.onPresent([&](const AlertRequest& alert) {
        // Ends the loop with 7 once the update has been reported. The exit is put off to the next
        // turn of the loop, so the window can first finish handling the alert.
        if (alert.text == "Operation complete")
            QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
    });
    // Run from inside the event loop, because Quit works by ending it: clicked before exec() it
    // would have no loop to end, and the test would prove nothing.
    QTimer::singleShot(0, [&] {
        updateButton()->click(); // confirmed with the default answers; the worker runs now
        quitButton()->click();
        closed = mWindow->close();
    });
    // A limit for a hang: 99 matches neither expected result, so the test fails instead of waiting
    // for ever.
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
    // 768 blocks hold the whole image of 393216 bytes, so the refused requests did not cut the
    // writing short.
    EXPECT_EQ(vendor(0, 2048, 768), image);

    // Once the update has been reported, Quit ends the event loop.
    ASSERT_TRUE(waitForIdle());
    // Clears the record so that the last check can show that Quit, with no update under way, asks
    // nothing.
    mAlerts.alerts.clear();
    QTimer::singleShot(0, [&] { quitButton()->click(); });
    QTimer::singleShot(30000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(mAlerts.alerts.empty());
}

// Every way an update ends adds a paragraph after the Part's text: the drive as the list names it,
// what happened in plain words, what the tool partition holds, and what to do next.
TEST_F(WindowTest, EveryOutcomeSaysWhatHappenedAndWhatToDo)
{
    // Three pieces of 64 KiB give the shares named in the advice: a failure after one piece is 33
    // percent written, after two 66, and one while reading back comes after all three, at 100.
    const QByteArray image = UpdaterTest::image(3 * 65536, 2);
    // Kept outside the table so that the claim made by one row's lambda still stands while the
    // update runs. It is let go at the start of the next row.
    std::unique_ptr<KivaPlatform::DriveClaim> held;
    // The faults, the image stream and the expected result number come from the shared fault table
    // by name; the row adds what this test needs on top. A function left empty means that there is
    // nothing to prepare.
    const struct {
        const char* fault;            // the row of the fault table: faults, package and result
        std::function<void()> before; // just before the update button is pressed
        KivaTest::SimulatorFixture::Adjust adjust;
        bool descriptor;
        const char* advice; // after "[0] - KIVA drive, serial KIVA100001, 64.0 MiB: "
    } cases[] = {
        {"success", {}, {}, true,
         "the new image was written and read back as written. Its tool partition holds the new image. Nothing more "
         "to do: the drive is back to its normal storage."},
        {"ejection refused", {}, {}, true,
         "its volumes could not be ejected: a program is using them. Its tool partition was not changed. Close the "
         "files and programs that use the drive, then update again."},
        {"claimed elsewhere",
         [&] {
             std::string why;
             held = mSim->backend().driveClaims().claim({"disk3", "KIVA100001"}, why);
             ASSERT_TRUE(held) << why;
         },
         {}, true,
         "another program is updating this drive. Its tool partition was not changed. Wait until that update has "
         "finished, then update again."},
        {"serial shared", {}, [](SimDescription& d) { d.drives[1].serial = d.drives[0].serial; }, true,
         "another attached drive reports the same serial number. Its tool partition was not changed. Disconnect the "
         "other drive, then update this one again."},
        {"not recorded",
         [&] {
             // Makes the folder above first and then puts a plain file where the state folder
             // belongs, so the journal cannot be written. An update that cannot be recorded must
             // stop before it touches the drive.
             QDir().mkpath(QFileInfo(mSim->userStateFolder()).path());
             ASSERT_TRUE(RawPackage::writeFile(mSim->userStateFolder(), "a file where the folder belongs"));
         },
         {}, true,
         "the update could not be recorded on this computer, so nothing was written. Its tool partition was not "
         "changed. Make sure your home folder has room and can be written, then update again."},
        {"damaged package", {}, {}, true,
         "the package is damaged. Its tool partition was not changed. Get a new copy of the package from the maker, "
         "then update again."},
        {"not ready", {}, {}, true,
         "the drive is not ready. Its tool partition was not changed. Wait a moment, reconnect the drive, then update "
         "again."},
        {"vendor access refused", {}, {}, true,
         "the drive refused to open its tool partition. Its tool partition was not changed. Reconnect the drive and "
         "update again; if it refuses again, contact the maker."},
        {"no descriptor", {}, {}, false,
         "the drive has no tool partition the updater can find. Its tool partition was not changed. This drive "
         "cannot be updated here; contact the maker."},
        {"image too large", {}, {}, true,
         "the package's image is larger than this drive's tool partition. Its tool partition was not changed. Get "
         "the package meant for this drive from the maker."},
        {"write error", {}, {}, true,
         "the drive refused to write at 33%. Its tool partition is incomplete (33% written). Try another port or "
         "cable, then update it again."},
        {"drive gone while writing", {}, {}, true,
         "the drive stopped answering at 66%. Its tool partition is incomplete (66% written). Reconnect it, on "
         "another port or cable if you can, then update it again."},
        {"drive gone while reading back", {}, {}, true,
         "the drive stopped answering at 100%. Its tool partition was written in full, but whether it holds the new "
         "image is unknown. Reconnect it, on another port or cable if you can, then update it again."},
        {"lying drive", {}, {}, true,
         "the drive does not hold what was written to it. Its tool partition does not hold the new image. Update it "
         "again; if this happens again, the drive may be failing: contact the maker."},
    };
    for (const auto& c : cases) {
        const KivaTest::FaultCase& f = KivaTest::faultCase(c.fault);
        SCOPED_TRACE(f.name);
        mWindow.reset();
        // Let go before the simulator, because the claim was obtained from that simulator's
        // backend.
        held.reset();
        mSim.reset();
        mAlerts.alerts.clear();
        SimDriveSetup setup = SimulatorFixture::smallPartition();
        setup.writeDescriptor = c.descriptor;
        // A second drive is attached only for a row with an adjust function: that row copies the
        // first drive's serial to the second, so it needs two.
        drives(c.adjust ? 2 : 1, setup, c.adjust);
        package(UpdaterTest::Package{0x01020304, 0, {}, f.stream(image)});
        ASSERT_TRUE(open());
        mSim->setFaults(0, f.faults);
        // Runs after the window has opened and before the click, so start-up is undisturbed and
        // only the update meets the condition.
        if (c.before)
            c.before();
        updateButton()->click();
        ASSERT_TRUE(waitForIdle());
        // Rows that stop before anything is written still show three alerts: these failures are
        // found by the worker, after both confirmations, and are told as an outcome.
        ASSERT_EQ(mAlerts.alerts.size(), 3u);
        EXPECT_EQ(mAlerts.alerts[2].text, f.result == 0 ? "Operation complete" : "Operation failed");
        EXPECT_EQ(mAlerts.alerts[2].informativeText,
                  f.result == 0 ? QString("Your KIVA device has been updated.")
                                : QString("The error %1 occured during the Update operation").arg(f.result));
        // The advice always starts with the drive as the list names it; the table holds only what
        // follows.
        EXPECT_EQ(mAlerts.alerts[2].advice, kFirstDrive + ": " + QString::fromUtf8(c.advice)) << mAlerts.alerts[2].advice.toStdString();
    }
}

// Three drives read alike in their items; the line under each, the label under the list and the
// names read aloud tell them apart, and say what this run did to each.
TEST_F(WindowTest, ThreeDrivesAreToldApartBeforeAndAfterTheirUpdates)
{
    drives(3);
    package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(UpdaterTest::image(3 * 65536, 6))});
    ASSERT_TRUE(UpdateJournal(mSim->userStateFolder())
                    .markStarted({"KIVA100003", "KIVA drive", 0x01020304, QDateTime::currentDateTimeUtc()}));
    ASSERT_TRUE(open());
    ASSERT_EQ(list()->count(), 3);
    // Makes one string per drive, the details line and the accessible text with a bar between
    // them, so that a single comparison covers the whole list. Every call also checks that the
    // item texts themselves have not changed.
    const auto lines = [this] {
        QStringList result;
        for (int i = 0; i < list()->count(); ++i) {
            EXPECT_EQ(list()->itemText(i), QString("[%1] - KIVA drive      ").arg(i)); // the Part's text, as it is
            result << list()->itemData(i, DriveItemDelegate::kDetailsRole).toString() + " | "
                          + list()->itemData(i, Qt::AccessibleTextRole).toString();
        }
        return result;
    };
    EXPECT_EQ(lines(), QStringList({"serial KIVA100001, 64.0 MiB | [0] - KIVA drive, serial KIVA100001, 64.0 MiB",
                                    "serial KIVA100002, 64.0 MiB | [1] - KIVA drive, serial KIVA100002, 64.0 MiB",
                                    "serial KIVA100003, 64.0 MiB · last update did not finish | [2] - KIVA drive, "
                                    "serial KIVA100003, 64.0 MiB, last update did not finish"}));
    EXPECT_EQ(list()->currentIndex(), 2);
    EXPECT_EQ(driveLabel()->text(), "serial KIVA100003, 64.0 MiB\nlast update did not finish");
    EXPECT_FALSE(driveLabel()->isHidden());

    // The popup draws each drive on two lines.
    auto* delegate = qobject_cast<DriveItemDelegate*>(list()->view()->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    QStyleOptionViewItem option;
    // Takes font and style from the popup's view, so both heights below are measured under the
    // same conditions.
    option.initFrom(list()->view());
    const QModelIndex first = list()->model()->index(0, 0);
    // The delegate's item must be taller than a plain one by more than a full line in the details
    // font, which leaves room for the second line.
    EXPECT_GT(delegate->sizeHint(option, first).height(),
              QStyledItemDelegate().sizeHint(option, first).height() + QFontMetrics(DriveItemDelegate::detailsFont(option.font)).height());

    list()->setCurrentIndex(0);
    updateButton()->click();
    ASSERT_TRUE(waitForIdle());
    // The fault is set on the second drive only, and after the first update has finished, so the
    // first drive's result stays a success.
    mSim->setFaults(1, KivaTest::faultCase("write error").faults);
    list()->setCurrentIndex(1);
    updateButton()->click();
    ASSERT_TRUE(waitForIdle());
    // One alert at start-up and three for each of the two updates. Number 4 is thus the first
    // confirmation of the second update.
    ASSERT_EQ(mAlerts.alerts.size(), 7u);
    EXPECT_EQ(mAlerts.alerts[4].detailedText, "[1] - KIVA drive, serial KIVA100002, 64.0 MiB");

    // The list has been rebuilt after each update, yet the first drive still reads as updated:
    // results are kept for each drive and survive the rebuild. The third drive was not touched and
    // keeps its earlier note.
    EXPECT_EQ(lines(), QStringList({"serial KIVA100001, 64.0 MiB · updated | [0] - KIVA drive, serial KIVA100001, "
                                    "64.0 MiB, updated",
                                    "serial KIVA100002, 64.0 MiB · failed: the drive refused to write at 33% | [1] - KIVA "
                                    "drive, serial KIVA100002, 64.0 MiB, failed: the drive refused to write at 33%",
                                    "serial KIVA100003, 64.0 MiB · last update did not finish | [2] - KIVA drive, "
                                    "serial KIVA100003, 64.0 MiB, last update did not finish"}));
    EXPECT_EQ(list()->currentIndex(), 1);
    EXPECT_EQ(driveLabel()->text(), "serial KIVA100002, 64.0 MiB\nfailed: the drive refused to write at 33%");
}

// A serial number is what the drive says it is: markup in it stays text, and control characters
// are replaced, wherever the window shows it.
TEST_F(WindowTest, WhatADriveSaysIsShownAsPlainText)
{
    // Holds both kinds of trouble: markup that a label could take for rich text, and the control
    // characters 0x1b and 0x07, which a terminal reads as a command to set its title.
    const std::string serial = "<b>X</b>\x1b]0;owned\x07<img src=q>";
    // Each control character becomes one question mark and the rest stays as it is, including the
    // angle brackets.
    const QString safe = QStringLiteral("<b>X</b>?]0;owned?<img src=q>");
    drives(1, SimulatorFixture::smallPartition(), [&](SimDescription& d) { d.drives[0].serial = serial; });
    package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(UpdaterTest::image(65536))});
    ASSERT_TRUE(open());
    ASSERT_EQ(list()->count(), 1);
    EXPECT_EQ(shown(list()->itemData(0, Qt::ToolTipRole).toString()), "KIVA drive, serial " + safe + ", 64.0 MiB");
    EXPECT_EQ(list()->itemData(0, Qt::AccessibleTextRole).toString(), "[0] - KIVA drive, serial " + safe + ", 64.0 MiB");
    QLabel* label = mWindow->findChild<QLabel*>("driveLBL");
    ASSERT_NE(label, nullptr);
    // As plain text the label shows the brackets without escaping. The tooltip has no such
    // setting, so its text is compared through shown() instead.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), "serial " + safe + ", 64.0 MiB");

    updateButton()->click();
    ASSERT_TRUE(waitForIdle());
    ASSERT_EQ(mAlerts.alerts.size(), 3u);
    // The control characters must be gone from all three alerts, the two confirmations as well as
    // the outcome, because each could carry the drive's name.
    for (const AlertRequest& alert : mAlerts.alerts) {
        SCOPED_TRACE(alert.text.toStdString());
        for (const QString& text : {alert.text, alert.informativeText, alert.detailedText})
            EXPECT_FALSE(text.contains(QChar(0x1b)) || text.contains(QChar(0x07))) << text.toStdString();
    }
    EXPECT_EQ(mAlerts.alerts[0].detailedText, "[0] - KIVA drive, serial " + safe + ", 64.0 MiB");
}

// Focus starts on the list and comes back to it after every dialog; Enter there and Alt+U press
// Update, so that the keyboard never lands on Quit.
TEST_F(WindowTest, TheKeyboardStaysWithTheList)
{
    drives(1);
    package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(UpdaterTest::image(70000))});
    ASSERT_TRUE(open());
    mWindow->show();
    // Qt reports a focus widget only for the active window, so the test waits until the window is
    // active before it asks.
    mWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(mWindow.get()));
    EXPECT_EQ(QApplication::focusWidget(), list());

    mAlerts.answer(2); // No
    // The list passes Enter on to Update. The alert is answered inside the key press, so its
    // record can be checked at once.
    QTest::keyClick(list(), Qt::Key_Return);
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    EXPECT_EQ(mAlerts.alerts[0].text, "Update '" + kDriveText + "'");
    EXPECT_EQ(QApplication::focusWidget(), list()) << "back on the list after a cancelled confirmation";

    // A mnemonic presses its button as a click would show it, a moment later.
    QTest::keyClick(mWindow.get(), Qt::Key_U, Qt::AltModifier); // confirmed with the defaults
    // Waits for the fourth alert: one from the declined attempt, then two confirmations and the
    // outcome.
    ASSERT_TRUE(QTest::qWaitFor([this] { return mAlerts.alerts.size() == 4; }, 30000));
    EXPECT_EQ(mAlerts.alerts[3].text, "Operation complete");
    EXPECT_EQ(QApplication::focusWidget(), list()) << "back on the list after the update";

    // Tab goes from the list to Update and only then to Quit, so a single Tab too many from the
    // list does not reach Quit.
    QTest::keyClick(list(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), updateButton());
    QTest::keyClick(updateButton(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), quitButton());
    EXPECT_EQ(QKeySequence::mnemonic(quitButton()->text()), QKeySequence(Qt::ALT | Qt::Key_Q));
}

// The notice under the list carries the package's version, which a title bar this narrow cuts.
TEST_F(WindowTest, TheVersionIsShownWhole)
{
    drives(1);
    UpdaterTest::Package oem;
    oem.flags = 0x40000000;
    // The attribute carries its angle brackets escaped and the window title shows them as real
    // characters, so the text is unescaped once on reading. The tooltip must then still show them
    // as text and not act on them as markup.
    oem.attributes = {{"OEMPkgTitle", "ACME &lt;b&gt;drive&lt;/b&gt; tool %1.%2.%3"}};
    // In the OEM row the notice keeps the plain wording with the build number, while the maker's
    // own title, which leaves the build out, goes to the title bar and the tooltip.
    for (const auto& [p, notice, title] :
         {std::tuple{UpdaterTest::Package(), "© 2008 Tavex · package 1.2.3 (build 4)", "KIVA updater - package 1.2.3 (build 4)"},
          std::tuple{oem, "© 2008 Tavex · OEM package 1.2.3 (build 4)", "ACME <b>drive</b> tool 1.2.3"}}) {
        SCOPED_TRACE(title);
        package(p);
        ASSERT_TRUE(open());
        EXPECT_EQ(mWindow->windowTitle(), QString::fromUtf8(title));
        QLabel* label = widget<QLabel>("label");
        // Compared as displayed, so the label is free to hold the notice as rich text or as plain
        // text.
        EXPECT_EQ(shown(label->text()), QString::fromUtf8(notice));
        EXPECT_EQ(shown(label->toolTip()), QString::fromUtf8(title));
        mWindow.reset();
    }
}

} // namespace
