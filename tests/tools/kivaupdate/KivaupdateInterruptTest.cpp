// kivaupdate stopped by a signal: while drives are written, and before anything is done.
#include "KivaupdateFixture.h"

#include <QRegularExpression>

#include <string>

namespace {

using namespace KivaupdateTesting;

// Ctrl-C during the first drive of --all: the second drive is not touched, and the summary
// names only the drive that was.
// SIGINT with drives writing: each stops after its chunk, goes back to its normal cartridge, is
// released and recorded as unfinished; the drive whose turn had not come is not touched.
TEST_F(KivaupdateTest, AnInterruptionStopsEveryDriveAndTouchesNoneNotStarted)
{
    drives(3, [](SimDescription& d) {
        for (auto& drive : d.drives)
            drive.faults.writeRate = 4'000'000; // 32 MiB take 8 s
    }, 65536);
    package(UpdaterTest::stream(UpdaterTest::image(32 * 1024 * 1024, 3)));
    const Outcome o = interruptedWhileWriting({"--all", "--yes", "--jobs", "2"});
    EXPECT_EQ(o.code, 130) << o.out.toStdString() << o.err.toStdString();
    const QString summary = o.out.section("Summary:\n", 1);
    EXPECT_TRUE(summary.contains(QRegularExpression("  \\[0\\] serial KIVA100001: failed \\(interrupted after \\d+ of 33554432 bytes\\), incomplete\n")))
        << o.out.toStdString();
    EXPECT_TRUE(summary.contains(QRegularExpression("  \\[1\\] serial KIVA100002: failed \\(interrupted after \\d+ of 33554432 bytes\\), incomplete\n")))
        << o.out.toStdString();
    EXPECT_TRUE(summary.contains("  [2] serial KIVA100003: not started (interrupted before anything was written), "
                                 "untouched\n"))
        << o.out.toStdString();
    EXPECT_TRUE(summary.contains("--drive KIVA100001 --drive KIVA100002 --drive KIVA100003")) << summary.toStdString();
    const SimDescription state = mSim->description();
    for (int drive = 0; drive < 3; ++drive) {
        SCOPED_TRACE(drive);
        EXPECT_EQ(state.drives[drive].cartridge, 1);
        std::string why;
        EXPECT_TRUE(mSim->backend().driveClaims().claim({state.drives[drive].bsdName, state.drives[drive].serial}, why))
            << why;
    }
    EXPECT_TRUE(volumesMounted(2));
    EXPECT_EQ(partition(2, 65536), QByteArray(65536 * 512, '\0'));
    EXPECT_EQ(journal().pending().size(), 2);
    EXPECT_EQ(journal().history().size(), 3);
}

TEST_F(KivaupdateTest, InterruptStopsAfterTheChunkAndIsRemembered)
{
    drives(1, {}, 65536);
    const QByteArray image = UpdaterTest::image(32 * 1024 * 1024, 3);
    package(UpdaterTest::stream(image));
    Outcome o = interruptedWhileWriting({"--drive", "KIVA100001", "--yes"});
    EXPECT_EQ(o.code, 130) << o.out.toStdString() << o.err.toStdString();
    const QRegularExpression said(QStringLiteral(
        "interrupted after (\\d+) of 33554432 bytes: the tool partition is incomplete; update again\n"));
    const QRegularExpressionMatch match = said.match(o.out);
    ASSERT_TRUE(match.hasMatch()) << o.out.toStdString();
    const int written = match.captured(1).toInt();
    EXPECT_GT(written, 0);
    EXPECT_LT(written, image.size());
    EXPECT_EQ(partition(0, 65536).left(written), image.left(written));
    ASSERT_EQ(journal().pending().size(), 1);

    // The next run names the drive whose update did not finish.
    o = run({"--list"});
    EXPECT_TRUE(o.out.contains("[0] - KIVA drive, serial KIVA100001, 64.0 MiB  (last update did not finish)"))
        << o.out.toStdString();
    EXPECT_TRUE(o.err.contains("the last update of drive KIVA100001")) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("package 1.2.3 (build 4)) did not finish")) << o.err.toStdString();

    // The history says how far it went once.
    o = run({"--history"});
    EXPECT_TRUE(o.out.contains(QStringLiteral("KIVA100001  package 1.2.3 (build 4)  interrupted after %1 of 33554432 "
                                              "bytes  %1 bytes written")
                                   .arg(written)))
        << o.out.toStdString();
}

// A stop asked for at the program's very first instruction: the signal is already pending when
// the program starts, held back by the signal mask it inherits, until its handlers are in place.
// Every kind of run ends as interrupted, with its one JSON object, and no drive is touched.
TEST_F(KivaupdateTest, AStopAtTheVeryStartEndsWithItsObjectAndTouchesNothing)
{
    drives(1);
    package(UpdaterTest::stream(UpdaterTest::image(3 * 65536, 7)));
    const QStringList runs[] = {
        {"--drive", "KIVA100001", "--yes", "--json"},
        {"--all", "--yes", "--json"},
        {"--drive", "KIVA100001", "--dry-run", "--json"},
        {"--list", "--json"},
    };
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (const QStringList& arguments : runs) {
            SCOPED_TRACE(arguments.join(' ').toStdString() + ", signal " + std::to_string(signal));
            mSim->clearLog(0);
            QProcess process;
            process.setChildProcessModifier([signal] {
                sigset_t pending;
                sigemptyset(&pending);
                sigaddset(&pending, signal);
                sigprocmask(SIG_BLOCK, &pending, nullptr);
                raise(signal);
            });
            start(process, arguments);
            const Outcome o = finish(process);
            EXPECT_EQ(o.code, 130) << o.out.toStdString() << o.err.toStdString();
            const QList<QJsonObject> lines = jsonLines(o.out);
            ASSERT_EQ(lines.size(), 1) << o.out.toStdString();
            EXPECT_EQ(lines[0]["outcome"].toString(), "interrupted");
            EXPECT_EQ(lines[0]["exitCode"].toInt(), 130);
            EXPECT_TRUE(o.err.contains("interrupted before any drive was touched")) << o.err.toStdString();
            EXPECT_TRUE(mSim->commands(0).empty());
            EXPECT_TRUE(volumesMounted(0));
            EXPECT_EQ(partition(0), QByteArray(2048 * 512, '\0'));
        }
    }
}

} // namespace
