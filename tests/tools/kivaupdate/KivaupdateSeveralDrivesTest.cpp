// kivaupdate with several drives and several processes: --all and its summary, drives written
// together, and drives another process holds.
#include "KivaupdateFixture.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QMap>

namespace {

using namespace KivaupdateTesting;

// Drives written together share one decoding pass and skip their own check of the stream: the
// pass's check keeps a damaged package from every one of them.
TEST_F(KivaupdateTest, ADamagedPackageReachesNoneOfSeveralDrives)
{
    const QByteArray image = UpdaterTest::image(12 * 65536, 8);
    drives(2);
    package(UpdaterTest::damagedStream(image, 10));
    const Outcome o = run({"--drive", "KIVA100001", "--drive", "KIVA100002", "--yes"});
    EXPECT_EQ(o.code, 2) << o.out.toStdString() << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("the package is damaged at chunk 10 of its ToolPart stream")) << o.err.toStdString();
    for (int drive = 0; drive < 2; ++drive) {
        SCOPED_TRACE(drive);
        EXPECT_EQ(partition(drive), QByteArray(2048 * 512, '\0'));
        EXPECT_TRUE(volumesMounted(drive));
    }
}

// Two drives that report one serial number could not be told apart by their records or claims:
// neither is written, and the list says why.
TEST_F(KivaupdateTest, DrivesSharingASerialAreNotUpdated)
{
    drives(2, [](SimDescription& d) { d.drives[1].serial = d.drives[0].serial; });
    package(UpdaterTest::stream(UpdaterTest::image(3 * 65536, 2)));
    const Outcome o = run({"--all", "--yes"});
    EXPECT_EQ(o.code, 3) << o.out.toStdString() << o.err.toStdString();
    EXPECT_TRUE(o.out.contains("[0] serial KIVA100001: failed (another attached drive reports the same serial number "
                               "KIVA100001")) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains("[1] serial KIVA100001: failed (another attached drive reports the same serial number "
                               "KIVA100001")) << o.out.toStdString();
    EXPECT_EQ(partition(0), QByteArray(2048 * 512, '\0'));
    EXPECT_EQ(partition(1), QByteArray(2048 * 512, '\0'));
    EXPECT_TRUE(volumesMounted(0));
    EXPECT_TRUE(volumesMounted(1));
    // --drive names both of them.
    EXPECT_EQ(o.out.count("--drive KIVA100001"), 1) << o.out.toStdString();
}

// --all names every drive in its summary, the silent one too, and gives the command that retries
// the drives not updated, by absolute paths; that command, once the faults are gone, updates just
// them from any folder.
TEST_F(KivaupdateTest, AllUpdatesEveryDriveAndEndsWithASummary)
{
    drives(3, [](SimDescription& d) {
        d.drives[0].faults.ejectRefused = true;
        d.drives[2].faults.inquiryFails = true;
    });
    const QByteArray image = UpdaterTest::image(2 * 65536, 13);
    package(UpdaterTest::stream(image));
    Outcome o = run({"--all", "--yes"});
    EXPECT_EQ(o.code, 5) << o.out.toStdString();
    const QString retry = QStringLiteral("kivaupdate --simulator %1 --package %2 --yes --drive KIVA100001 "
                                         "--drive KIVA100003")
                              .arg(QString::fromStdString(mSim->directory()), mDir.filePath("kivaupdate.cab"));
    EXPECT_TRUE(o.out.endsWith("Summary:\n"
                               "  [0] serial KIVA100001: failed (the drive's volumes could not be ejected), untouched\n"
                               "  [1] serial KIVA100002: complete, verified\n"
                               "  serial KIVA100003: not updated, the drive is attached but does not answer INQUIRY: "
                               "CHECK CONDITION, HARDWARE ERROR, INTERNAL TARGET FAILURE (asc 0x44 ascq 0x00)\n"
                               "To update the drives not updated: " + retry + "\n"))
        << o.out.toStdString();
    EXPECT_EQ(partition(0), QByteArray(2048 * 512, '\0'));
    EXPECT_EQ(partition(1).left(image.size()), image);

    mSim->setFaults(0, {});
    mSim->setFaults(2, {});
    o = KivaTest::runTool(QStringLiteral(KIVAUPDATE_PATH), QProcess::splitCommand(retry).mid(1), QDir::rootPath());
    EXPECT_EQ(o.code, 0) << o.out.toStdString() << o.err.toStdString();
    EXPECT_EQ(partition(0).left(image.size()), image);
    EXPECT_EQ(partition(2).left(image.size()), image);
}

// Drives named by --drive that are not attached do not stop the others: those are updated, the
// absent ones named in the summary, its exit code and its retry command, given to --json as
// words too.
TEST_F(KivaupdateTest, DrivesNamedButNotAttachedAreReportedAndTheOthersUpdated)
{
    drives(2, [](SimDescription& d) { d.drives[1].faults.ejectRefused = true; });
    const QByteArray image = UpdaterTest::image(2 * 65536, 21);
    package(UpdaterTest::stream(image));
    const Outcome o = run({"--drive", "KIVA100001", "--drive", "KIVA100005", "--drive", "KIVA100002", "--drive",
                           "KIVA100005", "--yes", "--json"});
    EXPECT_EQ(o.code, 5) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("no drive 'KIVA100005' is attached: the others are updated without it"))
        << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("  KIVA100005: not updated, the drive is not attached\n")) << o.err.toStdString();
    EXPECT_EQ(partition(0).left(image.size()), image);

    const QList<QJsonObject> objects = jsonLines(o.out);
    ASSERT_FALSE(objects.isEmpty()) << o.out.toStdString();
    const QJsonObject summary = objects.back();
    EXPECT_EQ(summary["exitCode"].toInt(), 5);
    const QJsonArray entries = summary["drives"].toArray();
    ASSERT_EQ(entries.size(), 3) << o.out.toStdString();
    EXPECT_EQ(entries[2].toObject()["serial"].toString(), "KIVA100005");
    EXPECT_EQ(entries[2].toObject()["outcome"].toString(), "not-attached");
    const QStringList words{"kivaupdate", "--simulator", QString::fromStdString(mSim->directory()), "--package",
                            mDir.filePath("kivaupdate.cab"), "--yes", "--json", "--drive", "KIVA100002", "--drive",
                            "KIVA100005"};
    EXPECT_EQ(summary["retry"].toString(), words.join(' '));
    QStringList arguments;
    for (const QJsonValue& word : summary["retryArguments"].toArray())
        arguments << word.toString();
    EXPECT_EQ(arguments, words);
}

// Three drives at once: one fails to write, one is pulled out mid-write, one is fine. Each ends
// with its own outcome, partition and record; the exit code is the worst; --json gives each
// outcome as it ends and a summary.
TEST_F(KivaupdateTest, ThreeDrivesAtOnceEachEndsOnItsOwn)
{
    static constexpr std::uint32_t kBlocks = 8192;
    static constexpr std::uint32_t kFailAt = 2048 + 1500;
    drives(3, [](SimDescription& d) {
        d.drives[0].faults.writeErrorAt = kFailAt;
        d.drives[1].faults.vanishAfter = 60; // the enumeration's commands, ejection, then some writes
    }, kBlocks);
    const QByteArray image = UpdaterTest::image(int(kBlocks) * 512, 5);
    package(UpdaterTest::stream(image));
    const Outcome o = run({"--all", "--yes", "--json"});
    EXPECT_EQ(o.code, 4) << o.err.toStdString();

    const QList<QJsonObject> objects = jsonLines(o.out);
    ASSERT_EQ(objects.size(), 4) << o.out.toStdString();
    QMap<QString, QJsonObject> outcomes;
    for (const QJsonObject& object : objects.mid(0, 3))
        outcomes[object["serial"].toString()] = object;
    EXPECT_EQ(outcomes["KIVA100001"]["outcome"].toString(), "write-failed");
    EXPECT_EQ(outcomes["KIVA100001"]["partition"].toString(), "incomplete");
    EXPECT_EQ(outcomes["KIVA100002"]["outcome"].toString(), "drive-gone");
    EXPECT_EQ(outcomes["KIVA100002"]["partition"].toString(), "incomplete");
    EXPECT_EQ(outcomes["KIVA100003"]["outcome"].toString(), "success");
    EXPECT_TRUE(outcomes["KIVA100003"]["verified"].toBool());
    const QJsonObject summary = objects[3];
    EXPECT_EQ(summary["outcome"].toString(), "summary");
    EXPECT_EQ(summary["exitCode"].toInt(), 4);
    EXPECT_EQ(summary["drives"].toArray().size(), 3);
    EXPECT_TRUE(summary["retry"].toString().endsWith("--drive KIVA100001 --drive KIVA100002")) << o.out.toStdString();

    const QByteArray empty(image.size(), '\0');
    const qint64 written = outcomes["KIVA100002"]["bytesWritten"].toDouble();
    EXPECT_GT(written, 0);
    EXPECT_LT(written, image.size());
    EXPECT_EQ(partition(0, kBlocks), image.left((kFailAt - 2048) * 512) + empty.mid((kFailAt - 2048) * 512));
    EXPECT_EQ(partition(1, kBlocks), image.left(int(written)) + empty.mid(int(written)));
    EXPECT_EQ(partition(2, kBlocks), image);
    QStringList pending;
    for (const auto& mark : journal().pending())
        pending << mark.drive;
    pending.sort();
    EXPECT_EQ(pending, QStringList({"KIVA100001", "KIVA100002"}));
    EXPECT_EQ(journal().history().size(), 3);
}

// Two runs of --all started together: every drive is written by exactly one of them, the other
// finding it claimed.
TEST_F(KivaupdateTest, TwoRunsOfAllTogetherUpdateEachDriveOnce)
{
    drives(3, [](SimDescription& d) {
        for (auto& drive : d.drives)
            drive.faults.writeRate = 8'000'000;
    }, 8192);
    const QByteArray image = UpdaterTest::image(8192 * 512, 6);
    package(UpdaterTest::stream(image));
    QProcess a, b;
    start(a, {"--all", "--yes"});
    start(b, {"--all", "--yes"});
    const Outcome oa = finish(a);
    const Outcome ob = finish(b);
    for (const Outcome& o : {oa, ob})
        EXPECT_TRUE(o.code == 0 || o.code == 3) << o.out.toStdString() << o.err.toStdString();
    for (int drive = 0; drive < 3; ++drive) {
        SCOPED_TRACE(drive);
        const QString serial = QStringLiteral("KIVA10000%1").arg(drive + 1);
        const QString done = QStringLiteral("serial %1: complete, verified").arg(serial);
        EXPECT_EQ(int(oa.out.contains(done)) + int(ob.out.contains(done)), 1) << oa.out.toStdString() << ob.out.toStdString();
        EXPECT_EQ(partition(drive, 8192), image);
        int complete = 0;
        for (const UpdateJournal::Entry& entry : journal().history())
            complete += entry.drive == serial && entry.outcome == "success";
        EXPECT_EQ(complete, 1);
    }
}

TEST_F(KivaupdateTest, DriveClaimedByAnotherProcessIsNotTouched)
{
    drives(1);
    package(UpdaterTest::stream(UpdaterTest::image(65536)));
    std::string why;
    const auto claim = mSim->backend().driveClaims().claim({"disk3", "KIVA100001"}, why);
    ASSERT_TRUE(claim) << why;
    const Outcome o = run({"--drive", "KIVA100001", "--yes"});
    EXPECT_EQ(o.code, 3);
    EXPECT_TRUE(o.out.contains(QStringLiteral("being updated by another process (pid %1)").arg(QCoreApplication::applicationPid())))
        << o.out.toStdString();
    EXPECT_TRUE(volumesMounted(0));
    EXPECT_EQ(partition(0), QByteArray(2048 * 512, '\0'));
}

// The second update starts while the first holds the drive: the first is paused once it writes,
// so that the two overlap however fast an update runs. It is paused for a few seconds at most: it
// may have been stopped holding the simulator's state lock, which the second then waits for.
TEST_F(KivaupdateTest, TwoUpdatesOfOneDriveAtOnceWriteOneImage)
{
    drives(1, {}, 65536);
    const QByteArray first = UpdaterTest::image(32 * 1024 * 1024, 1);
    const QByteArray second = UpdaterTest::image(32 * 1024 * 1024, 2);
    package(UpdaterTest::stream(first), QStringLiteral("first.cab"));
    package(UpdaterTest::stream(second), QStringLiteral("second.cab"));
    QProcess a;
    start(a, {"--package", "first.cab", "--drive", "KIVA100001", "--yes"});
    const QByteArray seen = waitUntilWriting(a);
    ASSERT_TRUE(seen.contains("Updating ToolPart")) << seen.toStdString();
    const qint64 pid = a.processId();
    ASSERT_TRUE(KivaTest::signalChild(a, SIGSTOP)) << "the first update ended before it was paused";
    QProcess b;
    start(b, {"--package", "second.cab", "--drive", "KIVA100001", "--yes"});
    b.waitForFinished(3000);
    ASSERT_TRUE(KivaTest::signalChild(a, SIGCONT));
    const Outcome ob = finish(b);
    Outcome oa = finish(a);
    oa.out.prepend(QString::fromUtf8(seen));
    EXPECT_EQ(oa.code, 0) << oa.out.toStdString() << oa.err.toStdString();
    EXPECT_EQ(ob.code, 3) << ob.out.toStdString();
    EXPECT_TRUE(ob.out.contains(QStringLiteral("being updated by another process (pid %1)").arg(pid)))
        << ob.out.toStdString();
    EXPECT_EQ(partition(0, 65536), first);
}

} // namespace
