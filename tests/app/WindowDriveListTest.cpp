// The window's list of drives: what each item says, the drive it names and chooses, how it follows
// drives attached and removed, drives told apart, and the keyboard staying with it.
#include "WindowFixture.h"

namespace {

using namespace WindowTesting;

TEST_F(WindowTest, ListsKivaDrivesWithTheirProductText)
{
    drives(3, SimulatorFixture::smallPartition(), [](SimDescription& d) {
        d.drives[1].product = "KIVA other      "; // the right maker, another product
        d.drives[2].faults.vanishAfter = 3;      // answers the manager, then not the window's INQUIRY
    });
    package(UpdaterTest::Package());
    ASSERT_TRUE(open());
    ASSERT_EQ(list()->count(), 1);
    EXPECT_EQ(list()->itemText(0), kDriveText); // the product's trailing blanks stay
    EXPECT_EQ(shown(list()->itemData(0, Qt::ToolTipRole).toString()), "KIVA drive, serial KIVA100001, 64.0 MiB");
    EXPECT_EQ(list()->itemData(0, Qt::AccessibleTextRole).toString(), kFirstDrive);
    EXPECT_EQ(list()->itemData(0, DriveItemDelegate::kDetailsRole).toString(), "serial KIVA100001, 64.0 MiB");
    EXPECT_EQ(driveLabel()->text(), "serial KIVA100001, 64.0 MiB");
    EXPECT_FALSE(list()->itemIcon(0).isNull());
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
    ASSERT_TRUE(journal.markStarted({"KIVA100001", "KIVA drive", 0x01020304, started}));
    ASSERT_TRUE(journal.markStarted({"KIVA100009", "KIVA drive", 0x01020304, started}));
    int itemsAtAlert = -1;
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
    EXPECT_EQ(driveLabel()->text(), "serial KIVA100001, 64.0 MiB\nlast update did not finish");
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
        EXPECT_EQ(mAlerts.alerts[i].detailedText,
                  "[1] - KIVA drive, serial KIVA100002, 64.0 MiB, last update did not finish");
    EXPECT_EQ(mAlerts.alerts[2].text, "Operation complete");
    EXPECT_EQ(list()->currentIndex(), 1) << "the drive just updated";
    EXPECT_EQ(driveLabel()->text(), "serial KIVA100002, 64.0 MiB\nupdated");
}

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

TEST_F(WindowTest, ListFollowsDrivesAttachedAndRemoved)
{
    drives(2, SimulatorFixture::smallPartition(), [](SimDescription& d) { d.drives[1].present = false; });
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
    drives(2, SimulatorFixture::smallPartition(), [](SimDescription& d) { d.drives[1].present = false; });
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
    option.initFrom(list()->view());
    const QModelIndex first = list()->model()->index(0, 0);
    EXPECT_GT(delegate->sizeHint(option, first).height(),
              QStyledItemDelegate().sizeHint(option, first).height() + QFontMetrics(DriveItemDelegate::detailsFont(option.font)).height());

    list()->setCurrentIndex(0);
    updateButton()->click();
    ASSERT_TRUE(waitForIdle());
    mSim->setFaults(1, KivaTest::faultCase("write error").faults);
    list()->setCurrentIndex(1);
    updateButton()->click();
    ASSERT_TRUE(waitForIdle());
    ASSERT_EQ(mAlerts.alerts.size(), 7u);
    EXPECT_EQ(mAlerts.alerts[4].detailedText, "[1] - KIVA drive, serial KIVA100002, 64.0 MiB");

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
    const std::string serial = "<b>X</b>\x1b]0;owned\x07<img src=q>";
    const QString safe = QStringLiteral("<b>X</b>?]0;owned?<img src=q>");
    drives(1, SimulatorFixture::smallPartition(), [&](SimDescription& d) { d.drives[0].serial = serial; });
    package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(UpdaterTest::image(65536))});
    ASSERT_TRUE(open());
    ASSERT_EQ(list()->count(), 1);
    EXPECT_EQ(shown(list()->itemData(0, Qt::ToolTipRole).toString()), "KIVA drive, serial " + safe + ", 64.0 MiB");
    EXPECT_EQ(list()->itemData(0, Qt::AccessibleTextRole).toString(), "[0] - KIVA drive, serial " + safe + ", 64.0 MiB");
    QLabel* label = mWindow->findChild<QLabel*>("driveLBL");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), "serial " + safe + ", 64.0 MiB");

    updateButton()->click();
    ASSERT_TRUE(waitForIdle());
    ASSERT_EQ(mAlerts.alerts.size(), 3u);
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
    mWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(mWindow.get()));
    EXPECT_EQ(QApplication::focusWidget(), list());

    mAlerts.answer(2); // No
    QTest::keyClick(list(), Qt::Key_Return);
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    EXPECT_EQ(mAlerts.alerts[0].text, "Update '" + kDriveText + "'");
    EXPECT_EQ(QApplication::focusWidget(), list()) << "back on the list after a cancelled confirmation";

    // A mnemonic presses its button as a click would show it, a moment later.
    QTest::keyClick(mWindow.get(), Qt::Key_U, Qt::AltModifier); // confirmed with the defaults
    ASSERT_TRUE(QTest::qWaitFor([this] { return mAlerts.alerts.size() == 4; }, 30000));
    EXPECT_EQ(mAlerts.alerts[3].text, "Operation complete");
    EXPECT_EQ(QApplication::focusWidget(), list()) << "back on the list after the update";

    QTest::keyClick(list(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), updateButton());
    QTest::keyClick(updateButton(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), quitButton());
    EXPECT_EQ(QKeySequence::mnemonic(quitButton()->text()), QKeySequence(Qt::ALT | Qt::Key_Q));
}

} // namespace
