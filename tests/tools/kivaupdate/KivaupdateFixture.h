// kivaupdate run as its own process on simulated drives: the fixture the kivaupdate test files
// share. It lives in a named namespace so that every file's tests use one fixture class.
#pragma once

#include "SimulatorFixture.h"
#include "ToolProcess.h"
#include "UpdateJournal.h"
#include "UpdaterTestData.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace KivaupdateTesting {

using KivaPlatform::Sim::SimDescription;
using KivaPlatform::Sim::SimFaults;
using Outcome = KivaTest::ToolRun;

class KivaupdateTest : public ::testing::Test
{
protected:
    // Drives whose hidden partition is 2048 blocks (1 MiB) from vendor block 2048, or `blocks`.
    void drives(int count, const KivaTest::SimulatorFixture::Adjust& adjust = {}, std::uint32_t blocks = 2048)
    {
        mSim.reset();
        mSim = std::make_unique<KivaTest::SimulatorFixture>(count, KivaTest::SimulatorFixture::snugPartition(blocks),
                                                            adjust);
    }

    void package(const std::optional<QByteArray>& stream, const QString& name = QStringLiteral("kivaupdate.cab"))
    {
        UpdaterTest::Package p;
        p.toolPart = stream;
        ASSERT_TRUE(p.write(mDir.filePath(name)));
    }

    QStringList withSimulator(const QStringList& arguments)
    {
        return QStringList{"--simulator", QString::fromStdString(mSim->directory())} + arguments;
    }

    // Starts kivaupdate in the package's folder, with standard input not a terminal.
    void start(QProcess& process, const QStringList& arguments)
    {
        KivaTest::startTool(process, QStringLiteral(KIVAUPDATE_PATH), withSimulator(arguments), mDir.path());
    }

    // Waits up to a minute for the update's first progress line: the drive is being written. Returns
    // what the process printed so far, which finish() no longer sees.
    static QByteArray waitUntilWriting(QProcess& process)
    {
        QElapsedTimer waited;
        waited.start();
        QByteArray seen;
        while (!seen.contains("Updating ToolPart") && waited.elapsed() < 60000) {
            process.waitForReadyRead(100);
            seen += process.readAllStandardOutput();
        }
        return seen;
    }

    static Outcome finish(QProcess& process) { return KivaTest::finishTool(process); }

    // Starts an update, interrupts it as Ctrl-C would once it writes, and waits for its end; the
    // output includes what came before the interrupt.
    Outcome interruptedWhileWriting(const QStringList& arguments)
    {
        QProcess process;
        start(process, arguments);
        const QByteArray seen = waitUntilWriting(process);
        EXPECT_TRUE(seen.contains("Updating ToolPart")) << seen.toStdString();
        EXPECT_TRUE(KivaTest::signalChild(process, SIGINT)) << "kivaupdate ended before it was interrupted";
        Outcome outcome = finish(process);
        outcome.out.prepend(QString::fromUtf8(seen));
        return outcome;
    }

    Outcome run(const QStringList& arguments, bool simulator = true)
    {
        return KivaTest::runTool(QStringLiteral(KIVAUPDATE_PATH), simulator ? withSimulator(arguments) : arguments,
                                 mDir.path());
    }

    QByteArray partition(int drive, std::uint32_t blocks = 2048)
    {
        QByteArray data;
        std::string error;
        EXPECT_TRUE(mSim->store().readVendor(drive, 2048, blocks, data, error)) << error;
        return data;
    }

    bool volumesMounted(int drive)
    {
        const SimDescription state = mSim->description();
        for (const auto& p : state.drives[drive].partitions)
            if (!p.mounted)
                return false;
        return true;
    }

    UpdateJournal journal() { return UpdateJournal(mSim->userStateFolder()); }
    // Makes a folder of the record of updates (below it) as the updater makes it, whatever the umask.
    void userFolder(const QString& below)
    {
        QDir().mkpath(mSim->userStateFolder() + below);
        ::chmod((mSim->userStateFolder() + below).toLocal8Bit().constData(), 0700);
    }

    QTemporaryDir mDir;
    std::unique_ptr<KivaTest::SimulatorFixture> mSim;
};

inline QList<QJsonObject> jsonLines(const QString& text)
{
    QList<QJsonObject> objects;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
        objects << QJsonDocument::fromJson(line.toUtf8()).object();
    return objects;
}

} // namespace KivaupdateTesting
