// The worker on one simulated drive, with the package opened as the window opens it: the fixture the
// worker's test files share. It lives in a named namespace so that every file's tests use one
// fixture class.
#pragma once

#include "cKIVAThread.h"

#include "KivaDeviceList.h"
#include "SimulatorFixture.h"
#include "TestApplication.h"
#include "UpdateJournal.h"
#include "UpdaterPackage.h"
#include "UpdaterTestData.h"
#include "cQPackage.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace WorkerTesting {

using KivaPlatform::Sim::SimDescription;
using KivaPlatform::Sim::SimDriveSetup;
using KivaPlatform::Sim::SimFaults;
using KivaPlatform::Sim::SimLogEntry;
namespace Protocol = KivaPlatform::Protocol;

struct WorkerRun
{
    int result = 99;
    UpdateOutcome outcome;
    std::vector<int> progress;
    std::vector<QString> messages;
};

using Reason = UpdateOutcome::Reason;
using PartitionState = UpdateOutcome::PartitionState;

// A simulated drive, a package written from `package` and opened as the window opens it.
class WorkerTest : public ::testing::Test
{
protected:
    void start(const UpdaterTest::Package& package, const SimDriveSetup& setup = threeChunkPartition(),
               const KivaTest::SimulatorFixture::Adjust& adjust = {})
    {
        KivaTest::application();
        // Drive records release their registry handles through the backend that is current, so
        // they go before the simulator that handed them out.
        mDrive = TavexScsiLib::spDriveInfo();
        mManager.Clean();
        mPackage.Close(true);
        mSim.reset();
        mSim = std::make_unique<KivaTest::SimulatorFixture>(1, setup, adjust);
        const QString path = mDir.filePath("kivaupdate.cab");
        ASSERT_TRUE(package.write(path));
        ASSERT_TRUE(mPackage.Open(path.toLocal8Bit().constData()));
        std::list<TavexScsiLib::spDriveInfo> drives;
        const auto items = KivaDeviceList::list(mManager, drives);
        ASSERT_EQ(items.size(), 1);
        mDrive = items.front().drive;
        mSim->clearLog(0);
    }

    // A hidden partition of 384 blocks: exactly three 64 KiB chunks.
    static SimDriveSetup threeChunkPartition() { return KivaTest::SimulatorFixture::hiddenPartition(384); }

    // onProgress runs on the worker's thread with each progress value (to stop it midway).
    WorkerRun run(bool verify = true, const std::function<void(cKIVAThread&, int)>& onProgress = {})
    {
        WorkerRun r;
        cKIVAThread worker(nullptr, mDrive, mPackage);
        worker.SetVerify(verify);
        // Direct connections: recorded on the worker's thread, read after wait().
        QObject::connect(&worker, &cKIVAThread::signal_SetProgress, [&](int value) {
            r.progress.push_back(value);
            if (onProgress)
                onProgress(worker, value);
        });
        QObject::connect(&worker, &cKIVAThread::signal_SetMessage, [&r](const QString& text) { r.messages.push_back(text); });
        worker.start();
        EXPECT_TRUE(worker.wait(60000));
        r.result = worker.GetResult();
        r.outcome = worker.GetOutcome();
        return r;
    }

    bool volumesMounted()
    {
        const SimDescription state = mSim->description();
        for (const auto& partition : state.drives[0].partitions)
            if (!partition.mounted)
                return false;
        return true;
    }

    UpdateJournal journal() { return UpdateJournal(mSim->userStateFolder()); }

    QByteArray vendor(std::uint64_t block, std::uint32_t count)
    {
        QByteArray data;
        std::string error;
        EXPECT_TRUE(mSim->store().readVendor(0, block, count, data, error)) << error;
        return data;
    }

    std::vector<SimLogEntry> commandsWithOpcode(std::uint8_t opcode)
    {
        std::vector<SimLogEntry> found;
        for (const SimLogEntry& entry : mSim->commands(0))
            if (entry.opcode() == opcode)
                found.push_back(entry);
        return found;
    }

    QTemporaryDir mDir;
    std::unique_ptr<KivaTest::SimulatorFixture> mSim;
    cQPackage mPackage{UpdaterPackage::kTag, UpdaterPackage::kName};
    TavexScsiLib::ScsiDrivesManager mManager;
    TavexScsiLib::spDriveInfo mDrive;
};

inline UpdaterTest::Package withImage(const QByteArray& image)
{
    UpdaterTest::Package package;
    package.toolPart = UpdaterTest::stream(image);
    return package;
}

} // namespace WorkerTesting
