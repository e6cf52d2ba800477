// The window at start-up: the package it opens, finds and trusts, its title, its form and look,
// its images and the slots the form and the worker connect to.
#include "WindowFixture.h"

namespace {

using namespace WindowTesting;

// Each pass leaves one package file in the current folder, which SetUp has made the temporary one.
// It expects the window to open with the package's version in its title and without an alert.
TEST_F(WindowTest, OpensThePackageByEitherName)
{
    // The simulated drives have to exist before open(), because the window enumerates them during
    // its setup.
    drives(1);
    for (const char* name : {"kivaupdate.cab", ".kivaupdate.cab"}) {
        SCOPED_TRACE(name);
        // Clears away the package of the first pass. Otherwise the second pass would find
        // kivaupdate.cab again and show nothing about the name with the dot. In the first pass
        // there is nothing to remove.
        QFile::remove(mDir.filePath("kivaupdate.cab"));
        package(UpdaterTest::Package(), QString::fromLatin1(name));
        ASSERT_TRUE(open());
        EXPECT_EQ(mWindow->windowTitle(), "KIVA updater - package 1.2.3 (build 4)");
        EXPECT_TRUE(mAlerts.alerts.empty());
        // The window goes before the next package is written, so each pass begins with a newly
        // built one.
        mWindow.reset();
    }
}

// Five ways for a package to be unusable give the same alert text. What tells them apart is the
// advice and the detailed text, so both are checked for each case.
TEST_F(WindowTest, UnusablePackageIsReportedAndRefused)
{
    drives(1);
    UpdaterTest::Package noVersion;
    noVersion.version.reset();
    // Expected paths are built from the path the system reports, not from mDir.path(). The two can
    // differ where the temporary folder is reached through a symbolic link.
    const QString here = QDir::currentPath();
    const QString file = here + "/kivaupdate.cab";
    const QString notAPackage = file + " is not a KIVA updater package, or it is damaged. Get a new copy of the package "
                                       "from the maker.";
    // An absent file and an empty file are different cases here: std::nullopt writes nothing,
    // while an empty QByteArray writes a file of zero bytes. The truncated case lacks just the
    // last byte of a good package.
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
        QFile::remove(mDir.filePath("kivaupdate.cab"));
        // Tests whether the optional holds a value, not whether the bytes are empty, so the empty
        // case still writes its file.
        if (c.bytes)
            ASSERT_TRUE(RawPackage::writeFile(mDir.filePath("kivaupdate.cab"), *c.bytes));
        // The presenter lives as long as the test and keeps collecting, so without this the count
        // below would include the alerts of earlier cases.
        mAlerts.alerts.clear();
        EXPECT_FALSE(open());
        // An assertion that stops the test, because the lines below read the first element.
        ASSERT_EQ(mAlerts.alerts.size(), 1u);
        // Buttons are numbered from 1, so OK is the default button 1. The cancel button 0 means
        // that there is none.
        expectAlert(mAlerts.alerts[0], "KIVA updater error...", "The package cannot be loaded.",
                    "The package seems to be corrupted. Please reinstall the updater.", AlertKind::Stop, kOkOnly, 1, 0);
        EXPECT_EQ(mAlerts.alerts[0].advice, c.advice);
        // The details name every file looked for, here and in the installed data folder, and why
        // each was not used.
        const QString details = mAlerts.alerts[0].detailedText;
        // Two folders with two names each make four lines, and so three line breaks between them.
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
    // Four openings in a row, each adding a package that has to win over those already there. The
    // distinct versions show in the title which file was loaded.
    drives(1);
    UpdaterTest::Package other;
    // The version holds one number in each byte, the build in the lowest: 0x02000001 reads as 2,
    // 0, 0 and build 1.
    other.version = 0x02000001;
    ASSERT_TRUE(other.write(mData.filePath("kivaupdate.cab")));
    ASSERT_TRUE(open());
    EXPECT_EQ(mWindow->windowTitle(), "KIVA updater - package 2.0.0 (build 1)");
    EXPECT_TRUE(mAlerts.alerts.empty());
    mWindow.reset();

    package(UpdaterTest::Package());
    // The package in the data folder is still there, so this opening has to choose between the
    // two.
    ASSERT_TRUE(open());
    EXPECT_EQ(mWindow->windowTitle(), "KIVA updater - package 1.2.3 (build 4)") << "the current directory comes first";
    mWindow.reset();

    QTemporaryDir elsewhere;
    UpdaterTest::Package given;
    given.version = 0x03000002;
    ASSERT_TRUE(given.write(elsewhere.filePath("maker.cab")));
    // open() hands this to the window each time it is called, so it has to be set before the call.
    // The packages in the current folder and the data folder stay in place.
    mPackageArgument = elsewhere.filePath("maker.cab");
    ASSERT_TRUE(open());
    EXPECT_EQ(mWindow->windowTitle(), "KIVA updater - package 3.0.0 (build 2)");
    mWindow.reset();

    // Both searched folders still hold packages that load, so the refusal shows that a missing
    // named package does not fall back to them.
    mPackageArgument = elsewhere.filePath("missing.cab");
    EXPECT_FALSE(open());
    // Nothing has cleared the alerts since the start of the test, so a count of one also proves
    // that the three openings before were silent.
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    EXPECT_EQ(mAlerts.alerts[0].text, "The package cannot be loaded.");
    // Compared whole: a single line for the named file, with no mention of the folders that are
    // searched when no package is named.
    EXPECT_EQ(mAlerts.alerts[0].detailedText, mPackageArgument + ": is not there");
    EXPECT_EQ(mAlerts.alerts[0].advice,
              mPackageArgument + " is not there. Check the name of the package given with --package.");
}

// One good package is signed in different ways. Five cases have to be refused, each with its own
// reason and advice, and the last one has to load, which shows that the refusals come from the
// signatures.
TEST_F(WindowTest, WithATrustedKeyOnlyPackagesItSignedAreLoaded)
{
    drives(1);
    const KivaTest::SigningKey key;
    // A second key that is never installed, so a signature made with it is well formed but unknown
    // to this computer.
    const KivaTest::SigningKey stranger;
    // The key folder lies in the simulator's own directory, so drives() has to run first. The
    // trusted keys also vanish from view with that simulator and do not reach other tests.
    ASSERT_TRUE(key.install(QString::fromStdString(mSim->directory()) + "/keys"));
    const QString path = mDir.filePath("kivaupdate.cab");
    const QString file = QDir::currentPath() + "/kivaupdate.cab";
    const struct {
        const char* name;
        // Runs after the package has been written afresh and the old signature removed. It
        // captures by reference, so the paths and keys above have to outlive the table.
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
             // Signs first, then overwrites the byte at offset 20 in place. The signature file
             // still describes the former content. The QFile closes at the end of the lambda, so
             // the change is on disk before the window reads the package.
             key.signPackage(path, 0x01020304);
             QFile file(path);
             file.open(QIODevice::ReadWrite);
             file.seek(20);
             file.putChar('x');
         },
         "the signature does not match the file",
         file + " was changed after it was signed. Do not use this file: get the package again from the maker."},
        {"signed for another version", [&] { key.signPackage(path, 0x01020305); },
         "the signature is for package 1.2.3 (build 5), this is 1.2.3 (build 4)",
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
        // A signature file left by the case before would otherwise lie beside the newly written
        // package.
        QFile::remove(path + ".minisig");
        c.sign();
        mAlerts.alerts.clear();
        // Empty details mark the case that loads, so this one comparison covers both outcomes.
        EXPECT_EQ(open(), c.details.isEmpty());
        if (c.details.isEmpty()) {
            EXPECT_TRUE(mAlerts.alerts.empty());
        } else {
            ASSERT_EQ(mAlerts.alerts.size(), 1u);
            expectAlert(mAlerts.alerts[0], "KIVA updater error...", "The package cannot be loaded.",
                        "The package seems to be corrupted. Please reinstall the updater.", AlertKind::Stop, kOkOnly, 1, 0);
            // Compares just the beginning, because for some cases the table gives the reason
            // without the text that follows it.
            EXPECT_TRUE(mAlerts.alerts[0].detailedText.startsWith(c.details)) << mAlerts.alerts[0].detailedText.toStdString();
            EXPECT_EQ(mAlerts.alerts[0].advice, c.advice);
        }
        mWindow.reset();
    }
}

// The package carries a good signature by an installed key and is refused all the same: one
// unexpected entry in the key folder stops the loading of packages altogether.
TEST_F(WindowTest, AKeyFolderHoldingWhatIsNoKeyRefusesTheSignedPackage)
{
    drives(1);
    const KivaTest::SigningKey key;
    const QString keys = QString::fromStdString(mSim->directory()) + "/keys";
    ASSERT_TRUE(key.install(keys));
    // A second real key, installed under a name that starts with a dot. It is the name that makes
    // it unacceptable, not the content.
    ASSERT_TRUE(KivaTest::SigningKey().install(keys, ".hidden.pub"));
    package(UpdaterTest::Package());
    ASSERT_TRUE(key.signPackage(mDir.filePath("kivaupdate.cab"), 0x01020304));
    EXPECT_FALSE(open());
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    expectAlert(mAlerts.alerts[0], "KIVA updater error...", "The package cannot be loaded.",
                "The package seems to be corrupted. Please reinstall the updater.", AlertKind::Stop, kOkOnly, 1, 0);
    // The details give the full path of the offending entry, so that the user can find a file that
    // folder listings usually hide.
    EXPECT_EQ(mAlerts.alerts[0].detailedText,
              "no package is accepted while the trusted key folders hold what is not a trusted key: " + keys
                  + "/.hidden.pub: a hidden file, not a key file (a key's name does not start with a dot)");
    EXPECT_TRUE(mAlerts.alerts[0].advice.contains("the trusted key folders of this computer hold something that is "
                                                  "not a trusted key"))
        << mAlerts.alerts[0].advice.toStdString();
}

// The window opens with the older package. The refusal comes when the update is asked for, since
// it depends on what was installed on the selected drive.
TEST_F(WindowTest, AnOlderSignedPackageIsNotWrittenOverANewerOne)
{
    drives(1);
    const KivaTest::SigningKey key;
    ASSERT_TRUE(key.install(QString::fromStdString(mSim->directory()) + "/keys"));
    package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(UpdaterTest::image(70000, 3))});
    ASSERT_TRUE(key.signPackage(mDir.filePath("kivaupdate.cab"), 0x01020304));
    ASSERT_TRUE(open());
    // Takes the serial from the list entry itself, so the journal entry below is about the very
    // drive that the click will update.
    const std::string serial = list()->itemData(0).value<TavexScsiLib::spDriveInfo>()->uniqueId;
    UpdateJournal::Entry newer;
    newer.time = QDateTime::currentDateTimeUtc();
    newer.drive = QString::fromStdString(serial);
    // 0x01020400 is 1.2.4 (build 0). It is newer than 0x01020304, although its build is lower,
    // because the third number counts before the build.
    newer.packageVersion = 0x01020400;
    newer.outcome = "success";
    newer.state = "complete";
    // Appended after the window has opened, so the refusal can only come from reading the journal
    // later than setup.
    ASSERT_TRUE(UpdateJournal(mSim->userStateFolder()).append(newer));
    // 2048 blocks of 512 bytes are 1 MiB, far more than the image of 70000 bytes would fill, so a
    // write of the image's start could not go unseen.
    const QByteArray before = vendor(0, 2048, 2048);

    updateButton()->click();
    // A single alert: the refusal comes before either of the two confirmations is asked.
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    expectAlert(mAlerts.alerts[0], "KIVA updater error...", "This package is older than the one on the KIVA.",
                "The KIVA is not updated with an older package.", AlertKind::Stop, kOkOnly, 1, 0);
    EXPECT_EQ(mAlerts.alerts[0].detailedText,
              "package 1.2.3 (build 4) is older than 1.2.4 (build 0), which this computer installed on drive " + newer.drive);
    EXPECT_EQ(mAlerts.alerts[0].advice, "The package is older than the one this computer last installed on " + kFirstDrive
                                            + ". Use a package at least as new, or write this one with kivaupdate "
                                              "--allow-older.");
    EXPECT_EQ(worker(), nullptr);
    EXPECT_TRUE(updateButton()->isEnabled());
    EXPECT_EQ(vendor(0, 2048, 2048), before);
}

// The attribute OEMPkgTitle replaces the title only together with the flag 0x40000000. The flag
// alone gives the OEM wording, and the attribute alone changes nothing.
TEST_F(WindowTest, TitleFollowsVersionFlagsAndOemTitle)
{
    drives(1);
    // In the third case %1, %2 and %3 become 1, 2 and 3 of version 0x01020304, and the build 4
    // does not appear because the text has no place for it.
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
        // A new package for each case, so that no flag or attribute carries over.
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
    // Minimum and maximum size are equal, so Qt brings a request in either direction back to 340
    // by 265.
    mWindow->resize(600, 400);
    EXPECT_EQ(mWindow->size(), QSize(340, 265));
    mWindow->resize(100, 100);
    EXPECT_EQ(mWindow->size(), QSize(340, 265));

    // Positions are relative to each widget's parent: kivaListCB at (20, 20) is measured inside
    // the group box, not the window. A point size of -1 marks a widget whose font is not checked.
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
            // QFont::family() gives the name that was asked for, not the font the system put in
            // its place, so this holds on computers without that font.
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
    // The background is a texture in the window's palette. Its size is that of bkgnd-metal.png,
    // checked in the next test.
    EXPECT_EQ(mWindow->palette().brush(QPalette::Window).texture().size(), QSize(500, 650));

    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Centred by whole-number division: a free area of 800 by 800 would give (230, 267), the half
    // pixel being dropped.
    EXPECT_EQ(mWindow->pos(), QPoint((available.width() - 340) / 2, (available.height() - 265) / 2));
}

TEST(Resources, ImagesAtTheirSizesAndFormats)
{
    // A plain TEST has no SetUp from the fixture, so it creates the application itself.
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
        // An image that is missing from the resources loads as a null image of size 0 by 0 and
        // fails here.
        EXPECT_EQ(image.size(), i.size) << i.path;
        EXPECT_EQ(image.format() == QImage::Format_Grayscale8, i.grey) << i.path;
        EXPECT_EQ(image.hasAlphaChannel(), !i.grey) << i.path;
    }
}

// Slots are compared by their text, so renaming one, changing a parameter or moving its
// declaration fails this test.
TEST(WindowMetaObject, SlotsAsTheWorkerAndTheFormExpect)
{
    const QMetaObject& meta = cKIVAUpdater::staticMetaObject;
    QStringList slotNames;
    // Starting at methodOffset() leaves out what is inherited from the Qt base classes.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        EXPECT_NE(meta.method(i).methodType(), QMetaMethod::Signal);
        if (meta.method(i).methodType() == QMetaMethod::Slot)
            slotNames << QString::fromLatin1(meta.method(i).methodSignature());
    }
    // Signatures are in Qt's normalized form, in which a const QString& parameter reads as
    // QString. The first three names follow Qt's on_object_signal pattern with the object names of
    // the form's widgets, so either side can be renamed only with the other.
    EXPECT_EQ(slotNames, QStringList({"on_kivaListCB_activated(int)", "on_updateBtn_clicked()", "on_quitBtn_clicked()",
                                  "on_set_message(QString)", "on_set_progess(int)", "on_update_finished()"}));
}

// The notice under the list carries the package's version, which a title bar this narrow cuts.
TEST_F(WindowTest, TheVersionIsShownWhole)
{
    drives(1);
    UpdaterTest::Package oem;
    oem.flags = 0x40000000;
    // The attribute is stored escaped, and the title is expected with the real characters <b> and
    // </b>.
    oem.attributes = {{"OEMPkgTitle", "ACME &lt;b&gt;drive&lt;/b&gt; tool %1.%2.%3"}};
    for (const auto& [p, notice, title] :
         {std::tuple{UpdaterTest::Package(), "© 2008 Tavex · package 1.2.3 (build 4)", "KIVA updater - package 1.2.3 (build 4)"},
          std::tuple{oem, "© 2008 Tavex · OEM package 1.2.3 (build 4)", "ACME <b>drive</b> tool 1.2.3"}}) {
        SCOPED_TRACE(title);
        package(p);
        ASSERT_TRUE(open());
        EXPECT_EQ(mWindow->windowTitle(), QString::fromUtf8(title));
        QLabel* label = widget<QLabel>("label");
        EXPECT_EQ(shown(label->text()), QString::fromUtf8(notice));
        // The tooltip takes markup as rich text. Had the title been set as it is, shown() would
        // give "ACME drive tool 1.2.3" without the tags, so this passes only if the window escapes
        // it.
        EXPECT_EQ(shown(label->toolTip()), QString::fromUtf8(title));
        mWindow.reset();
    }
}

} // namespace
