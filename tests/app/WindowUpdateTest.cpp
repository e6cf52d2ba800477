// The window updating a drive: its confirmations, progress, the alert every outcome ends with, and
// Quit while an update runs.
#include "WindowFixture.h"

namespace {

using namespace WindowTesting;

// Refuses at the first question, then at the second, and checks each time that no worker remains,
// that the controls are usable again and that the drive's log stays empty.
TEST_F(WindowTest, DecliningEitherConfirmationLeavesTheDriveAlone)
{
    drives(1);
    package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(UpdaterTest::image(70000))});
    ASSERT_TRUE(open());
    // Drops what opening the window may have logged, so that an entry found at the end can only
    // come from the clicks.
    mSim->clearLog(0);

    // Answers are set before the click, because the alerts are presented and answered while
    // click() runs.
    mAlerts.answer(2); // No
    updateButton()->click();
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    expectAlert(mAlerts.alerts[0], "Update KIVA ...", "Update '" + kDriveText + "'",
                "Do you really want to Update the selected KIVA?", AlertKind::Note,
                {QString("Yes"), QString("No"), std::nullopt}, 1, 2);
    EXPECT_EQ(worker(), nullptr);
    EXPECT_TRUE(updateButton()->isEnabled());
    EXPECT_TRUE(list()->isEnabled());

    // The two answers are used in order: Yes takes the first question, Cancel the second.
    mAlerts.answer(1); // Yes
    mAlerts.answer(2); // Cancel
    updateButton()->click();
    // The alerts were not cleared: one from the first click and two from the second, so the last
    // is at index 2.
    ASSERT_EQ(mAlerts.alerts.size(), 3u);
    expectAlert(mAlerts.alerts[2], "Update KIVA...", "You are about to Update a KIVA device.",
                "Press OK if you are sure you want to proceed.", AlertKind::Caution,
                {QString("OK"), QString("Cancel"), std::nullopt}, 1, 2);
    // The worker already exists while the second question is shown, as the next test relies on, so
    // Cancel has to remove it again.
    EXPECT_EQ(worker(), nullptr);
    EXPECT_TRUE(updateButton()->isEnabled());
    EXPECT_TRUE(list()->isEnabled());

    // Runs the event loop for a moment, so that work started late would still reach the log before
    // it is checked.
    QTest::qWait(50);
    EXPECT_TRUE(mSim->log(0).empty());
}

// Records what the worker sends and what the window shows, from the second confirmation to the
// list built anew after the outcome.
TEST_F(WindowTest, SuccessfulUpdateReportsProgressThenRebuildsTheList)
{
    drives(1);
    // Four blocks of 64 KiB and a short one of 4 KiB, 266240 bytes in all, so the progress also
    // covers a last piece that is not full.
    const QByteArray image = UpdaterTest::image(4 * 65536 + 4096, 11);
    package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(image)});
    ASSERT_TRUE(open());
    const auto before = list()->itemData(0).value<TavexScsiLib::spDriveInfo>();

    std::vector<int> progress;
    QStringList messages;
    QStringList statuses; // the status line as each progress arrives, before the window takes it
    // The context object of the connections below. It lives in the test's thread, so Qt delivers
    // the worker's signals there, and the lambdas can read the widgets.
    QObject recorder;
    // The starting values of this and the two below would fail the checks, so an outcome alert
    // that never came is noticed.
    int barAtOutcome = -1;
    QString statusAtOutcome;
    bool controlsAtOutcome = true;
    // Set before the click, because the second confirmation, at which the recorder is connected,
    // appears while click() runs.
    mAlerts.onPresent([&](const AlertRequest& alert) {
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
    // Returns with the update under way. The default answers confirm both questions.
    updateButton()->click();
    EXPECT_FALSE(updateButton()->isEnabled());
    EXPECT_FALSE(list()->isEnabled());
    // Waiting runs the event loop, which delivers the recorded signals to this thread. The update
    // counts as over when the window no longer has a worker among its children.
    ASSERT_TRUE(waitForIdle());

    ASSERT_EQ(mAlerts.alerts.size(), 3u);
    expectAlert(mAlerts.alerts[2], "Update KIVA...", "Operation complete", "Your KIVA device has been updated.",
                AlertKind::Note, kOkOnly, 1, 0);
    EXPECT_EQ(mAlerts.alerts[2].detailedText, "the tool partition is complete: 266240 bytes written and verified");
    // Writing moves the bar to 80; reading the image back takes it to 100.
    EXPECT_EQ(progress, (std::vector<int>{0, 19, 39, 59, 78, 80, 100}));
    // The messages give the share of their own phase, rounded down, not that of the bar: after
    // four pieces 98.46 percent reads as 98 while the bar stands at 78.
    EXPECT_EQ(messages, QStringList({"Updating ToolPart (24%)", "Updating ToolPart (49%)", "Updating ToolPart (73%)",
                                     "Updating ToolPart (98%)", "Updating ToolPart (100%)",
                                     "Verifying ToolPart (0%)", "Verifying ToolPart (100%)"}));
    // The status line names the phase in words, with the bar's share of the whole update (the
    // time left comes only after a while, which this update does not take).
    ASSERT_EQ(statuses.size(), 7);
    // The recorder was connected before the window, so each status is one step behind its
    // progress: statuses[2] was taken when 39 arrived and still says 19%.
    EXPECT_EQ(statuses[0], "Ejecting volumes…");
    EXPECT_TRUE(statuses[2].startsWith("Writing: 19%")) << statuses[2].toStdString();
    EXPECT_TRUE(statuses[6].startsWith("Checking what was written: 80%")) << statuses[6].toStdString();
    EXPECT_EQ(barAtOutcome, 100);
    EXPECT_TRUE(statusAtOutcome.startsWith("Checking what was written: 100%")) << statusAtOutcome.toStdString();
    EXPECT_FALSE(controlsAtOutcome);

    // The bar and the status line are cleared after the outcome alert: while it was shown, they
    // still had their final values.
    EXPECT_EQ(bar()->value(), 0);
    EXPECT_EQ(status()->text(), "");
    EXPECT_TRUE(updateButton()->isEnabled());
    EXPECT_TRUE(list()->isEnabled());
    ASSERT_EQ(list()->count(), 1);
    const auto after = list()->itemData(0).value<TavexScsiLib::spDriveInfo>();
    ASSERT_TRUE(after);
    EXPECT_NE(TavexSDK::GetImpl(after), TavexSDK::GetImpl(before)); // a fresh enumeration
    // The image fills 520 blocks of 512 bytes exactly, starting at vendor block 2048.
    EXPECT_EQ(vendor(0, 2048, 520).left(image.size()), image);
}

// The update itself succeeds. It is the list built after the outcome that finds no drive, and so
// the controls stay disabled instead of coming back.
TEST_F(WindowTest, DriveGoneAfterTheUpdateLeavesControlsDisabled)
{
    drives(1);
    package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(UpdaterTest::image(65536))});
    ASSERT_TRUE(open());
    // The handler runs while the outcome is being presented, which is before the window enumerates
    // the drives again.
    mAlerts.onPresent([&](const AlertRequest& alert) {
        if (alert.text == "Operation complete") // the drive leaves while the outcome is shown
            mSim->change([](SimDescription& d) { d.drives[0].present = false; });
    });
    updateButton()->click();
    ASSERT_TRUE(waitForIdle());
    ASSERT_EQ(mAlerts.alerts.size(), 3u);
    // The list is not left empty: it holds one line that says so, and therefore has to be disabled
    // along with the button.
    EXPECT_EQ(list()->itemText(0), "<No KIVA detected>");
    EXPECT_FALSE(list()->isEnabled());
    EXPECT_FALSE(updateButton()->isEnabled());
}

TEST_F(WindowTest, FailuresAreReportedWithTheirNumber)
{
    // Block 2178 is 130 blocks after the start of the image at 2048, and 130 times 512 is 66560,
    // the byte named in the last case. It lies 1024 bytes into the second piece of 64 KiB.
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
        // The window goes before the simulator whose drives it shows, in the same order as in
        // TearDown.
        mWindow.reset();
        mSim.reset();
        mAlerts.alerts.clear();
        drives(1);
        package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(UpdaterTest::image(3 * 65536, 2))});
        ASSERT_TRUE(open());
        // Set once the window is open, so the faults meet the update and not the enumeration at
        // start-up.
        mSim->setFaults(0, f.faults);
        updateButton()->click();
        ASSERT_TRUE(waitForIdle());
        ASSERT_EQ(mAlerts.alerts.size(), 3u);
        expectAlert(mAlerts.alerts[2], "Update KIVA...", "Operation failed", QString::fromLatin1(c.informative),
                    AlertKind::Stop, kOkOnly, 1, 0);
        // Checks how the details begin; what follows the given text is left open.
        EXPECT_TRUE(mAlerts.alerts[2].detailedText.startsWith(QString::fromLatin1(c.details)))
            << mAlerts.alerts[2].detailedText.toStdString();
        // A failed update ends like a successful one: bar and status line cleared, button usable
        // for another try.
        EXPECT_EQ(bar()->value(), 0);
        EXPECT_EQ(status()->text(), "");
        EXPECT_TRUE(updateButton()->isEnabled());
    }
}

// Asks to quit in two ways while the worker runs. Both have to be turned down with an alert, and
// the update has to finish with the whole image on the drive.
TEST_F(WindowTest, QuitAndCloseWaitForTheUpdate)
{
    drives(1);
    const QByteArray image = UpdaterTest::image(6 * 65536, 4);
    package(UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(image)});
    ASSERT_TRUE(open());
    mWindow->show();

    // Starts as true, the value that fails, in case close() is never reached.
    bool closed = true;
    mAlerts.onPresent([&](const AlertRequest& alert) {
        if (alert.text == "Operation complete")
            QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
    });
    // Runs once exec() has started. The three calls follow each other in one event, so the
    // update's end is not handled between them and both attempts meet it in progress.
    QTimer::singleShot(0, [&] {
        updateButton()->click(); // confirmed with the default answers; the worker runs now
        quitButton()->click();
        closed = mWindow->close();
    });
    // Ends a loop that would otherwise hang. The code 99 then fails the check below.
    QTimer::singleShot(30000, [] { QCoreApplication::exit(99); });
    // Quit would have ended the loop with 0; it ends only when the update has been reported.
    EXPECT_EQ(QCoreApplication::exec(), 7);
    // QWidget::close() returns false when the window refuses the close event.
    EXPECT_FALSE(closed);
    EXPECT_TRUE(mWindow->isVisible());

    QStringList texts;
    for (const AlertRequest& alert : mAlerts.alerts)
        texts << alert.text;
    // The notice appears twice, once for the Quit button and once for close(), and the outcome
    // still comes last.
    EXPECT_EQ(texts, QStringList({"Update '" + kDriveText + "'", "You are about to Update a KIVA device.",
                                  "An update is in progress.", "An update is in progress.", "Operation complete"}));
    expectAlert(mAlerts.alerts[2], "KIVA updater", "An update is in progress.",
                "Please wait until the update has finished before quitting.", AlertKind::Caution, kOkOnly, 1, 0);
    // 768 blocks of 512 bytes are the 393216 bytes of the image, so the attempts to quit cut
    // nothing short.
    EXPECT_EQ(vendor(0, 2048, 768), image);

    // Once the update has been reported, Quit ends the event loop.
    ASSERT_TRUE(waitForIdle());
    // Empties the list, so that the check at the end sees just what this second attempt to quit
    // raises.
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
    // Three pieces of 64 KiB, so each one written adds a third: hence the 33%, 66% and 100% in the
    // advice below.
    const QByteArray image = UpdaterTest::image(3 * 65536, 2);
    // Keeps the claim alive after the lambda that makes it has returned. If it were released
    // there, the update would find the drive free.
    std::unique_ptr<KivaPlatform::DriveClaim> held;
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
             // Claims the first drive through the simulator's backend, as another program would,
             // under the serial that the list shows for it.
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
             // Creates the parent folder and then puts a plain file at the path of the state
             // folder itself, so the folder cannot be made and the journal has no place to be
             // written.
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
        // The row of the table supplies the faults, the package stream and the expected result, so
        // a case such as the damaged package needs nothing more here.
        const KivaTest::FaultCase& f = KivaTest::faultCase(c.fault);
        SCOPED_TRACE(f.name);
        mWindow.reset();
        // The claim comes from the simulator's backend, so it is released before the simulator is
        // destroyed. It would also block the next case.
        held.reset();
        mSim.reset();
        mAlerts.alerts.clear();
        SimDriveSetup setup = SimulatorFixture::smallPartition();
        setup.writeDescriptor = c.descriptor;
        // A case that adjusts the simulator needs a second drive, since its lambda writes to
        // drives[1]. The others run with one.
        drives(c.adjust ? 2 : 1, setup, c.adjust);
        package(UpdaterTest::Package{0x01020304, 0, {}, f.stream(image)});
        ASSERT_TRUE(open());
        mSim->setFaults(0, f.faults);
        // An empty std::function tests as false, and calling it would throw.
        if (c.before)
            c.before();
        updateButton()->click();
        ASSERT_TRUE(waitForIdle());
        // Two confirmations and the outcome, also where nothing gets written: these refusals come
        // after the user has agreed to the update.
        ASSERT_EQ(mAlerts.alerts.size(), 3u);
        // A result of 0 stands for success. Any other number appears in the informative text as
        // the error.
        EXPECT_EQ(mAlerts.alerts[2].text, f.result == 0 ? "Operation complete" : "Operation failed");
        EXPECT_EQ(mAlerts.alerts[2].informativeText,
                  f.result == 0 ? QString("Your KIVA device has been updated.")
                                : QString("The error %1 occured during the Update operation").arg(f.result));
        // Names the first drive also when two are attached with the same serial, since it is the
        // one selected in the list.
        EXPECT_EQ(mAlerts.alerts[2].advice, kFirstDrive + ": " + QString::fromUtf8(c.advice)) << mAlerts.alerts[2].advice.toStdString();
    }
}

} // namespace
