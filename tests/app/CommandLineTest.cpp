// The window program's command line: answered before any window or display is needed, and the
// package it is given or finds where it is installed.
#include "SimulatorFixture.h"
#include "ToolProcess.h"
#include "UpdaterTestData.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using ProgramRun = KivaTest::ToolRun;

ProgramRun window(const QStringList& arguments)
{
    QProcess process;
    // Usage errors are found once the toolkit took its own options, which needs a platform.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    KivaTest::startTool(process, QStringLiteral(KIVAUPDATER_PATH), arguments);
    return KivaTest::finishTool(process, 60000);
}

TEST(WindowCommandLine, HelpVersionAndUsageErrorsInTheToolsVoice)
{
    const ProgramRun help = window({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: KIVAUpdater [--simulator DIR]")) << help.out.toStdString();
    const ProgramRun version = window({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_TRUE(version.out.startsWith("KIVAUpdater ")) << version.out.toStdString();

    const struct {
        QStringList arguments;
        const char* error;
    } cases[] = {
        {{"--bogus"}, "KIVAUpdater: unknown option '--bogus'\nTry 'KIVAUpdater --help'.\n"},
        {{"--simulator"}, "KIVAUpdater: option '--simulator' needs a value\nTry 'KIVAUpdater --help'.\n"},
        {{"--simulator", "--bogus"}, "KIVAUpdater: option '--simulator' needs a value\nTry 'KIVAUpdater --help'.\n"},
        {{"--package"}, "KIVAUpdater: option '--package' needs a value\nTry 'KIVAUpdater --help'.\n"},
        {{"stray"}, "KIVAUpdater: unexpected argument 'stray'\nTry 'KIVAUpdater --help'.\n"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = window(c.arguments);
        EXPECT_EQ(run.code, 1) << c.error;
        EXPECT_TRUE(run.err.endsWith(c.error)) << run.err.toStdString(); // the toolkit may warn first
    }
}

// Starts the window offscreen in the folder and returns what it logged until it was shown (it
// reports the title it shows), then ends it.
QString runUntilShown(const QString& program, const QStringList& arguments, const QString& folder)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kiva.window.debug=true"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    QString log;
    QElapsedTimer timer;
    timer.start();
    while (!log.contains(QStringLiteral("shown, titled")) && timer.elapsed() < 60000) {
        if (!process.waitForReadyRead(1000) && process.state() == QProcess::NotRunning)
            break;
        log += QString::fromUtf8(process.readAll());
    }
    process.kill();
    process.waitForFinished();
    return log;
}

// Installed as bin/ beside share/kiva-updater/, the window finds the package there from any
// folder, as kivaupdate does; --package names another.
TEST(WindowCommandLine, FindsTheInstalledPackageOrTheOneGiven)
{
    KivaTest::SimulatorFixture sim(1);
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString bin = root.filePath(QStringLiteral("install/bin"));
    const QString data = root.filePath(QStringLiteral("install/share/kiva-updater"));
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(data) && QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KIVAUPDATER_PATH), bin + QStringLiteral("/KIVAUpdater")));
    UpdaterTest::Package installed;
    installed.version = 0x02000001;
    ASSERT_TRUE(installed.write(data + QStringLiteral("/kivaupdate.cab")));
    const QStringList simulator{QStringLiteral("--simulator"), QString::fromStdString(sim.directory())};

    QString log = runUntilShown(bin + QStringLiteral("/KIVAUpdater"), simulator, elsewhere);
    EXPECT_TRUE(log.contains(QStringLiteral("shown, titled KIVA updater - package 2.0.0 (build 1)"))) << log.toStdString();

    UpdaterTest::Package given;
    given.version = 0x03000002;
    ASSERT_TRUE(given.write(root.filePath(QStringLiteral("maker.cab"))));
    log = runUntilShown(bin + QStringLiteral("/KIVAUpdater"),
                        simulator + QStringList{QStringLiteral("--package"), root.filePath(QStringLiteral("maker.cab"))},
                        elsewhere);
    EXPECT_TRUE(log.contains(QStringLiteral("shown, titled KIVA updater - package 3.0.0 (build 2)"))) << log.toStdString();
}

} // namespace
