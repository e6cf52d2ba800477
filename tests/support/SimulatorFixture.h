// A simulator state in a temporary directory, installed as the process's backend for one test.
// Tests using it link platform_sim.
#pragma once

#include "Backend.h"
#include "SimBackend.h"
#include "SimDescription.h"
#include "SimStateStore.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace KivaTest {

class SimulatorFixture
{
public:
    using Adjust = std::function<void(KivaPlatform::Sim::SimDescription&)>;

    // count drives laid out from setup; adjust may change the description before it is written
    // (another product for one drive, the system version, ...). The clock is simulated: pauses
    // through the backend do not wait.
    explicit SimulatorFixture(int count = 1, const KivaPlatform::Sim::SimDriveSetup& setup = {},
                              const Adjust& adjust = {},
                              KivaPlatform::Sim::SimClock clock = KivaPlatform::Sim::SimClock::Simulated)
    {
        if (!mTemp.isValid())
            throw std::runtime_error("no temporary directory");
        mDirectory = mTemp.path().toStdString() + "/state";
        // The record of updates belongs to this test alone (tools started by it inherit it).
        qputenv("XDG_STATE_HOME", (mTemp.path() + QStringLiteral("/user-state")).toLocal8Bit());
        KivaPlatform::Sim::SimDescription description;
        std::string error;
        if (!KivaPlatform::Sim::describeDrives(count, setup, description, error))
            throw std::runtime_error(error);
        if (adjust)
            adjust(description);
        if (!KivaPlatform::Sim::SimStateStore::create(mDirectory, description, setup, error))
            throw std::runtime_error(error);
        mBackend = KivaPlatform::Sim::SimBackend::open(mDirectory, clock, error);
        if (!mBackend)
            throw std::runtime_error(error);
        KivaPlatform::setCurrentBackend(mBackend);
    }

    ~SimulatorFixture() { KivaPlatform::setCurrentBackend(nullptr); }

    // A drive whose hidden partition is `blocks` long from vendor block 2048, in a vendor area of
    // vendorBlocks.
    static KivaPlatform::Sim::SimDriveSetup hiddenPartition(std::uint32_t blocks, std::uint32_t vendorBlocks = 8192)
    {
        KivaPlatform::Sim::SimDriveSetup setup;
        setup.vendorBlocks = vendorBlocks;
        setup.partitionFirst = 2048;
        setup.partitionLast = 2048 + blocks - 1;
        return setup;
    }

    // The same with 64 vendor blocks to spare after the partition.
    static KivaPlatform::Sim::SimDriveSetup snugPartition(std::uint32_t blocks)
    {
        return hiddenPartition(blocks, 2048 + blocks + 64);
    }

    // Vendor blocks 2048 to 4095 (1 MiB) of 8192.
    static KivaPlatform::Sim::SimDriveSetup smallPartition() { return hiddenPartition(2048); }

    // A small drive for command tests: its hidden partition is vendor blocks 2048 to 4095.
    static KivaPlatform::Sim::SimDriveSetup smallDrive(std::uint32_t storageBlocks, std::uint32_t vendorBlocks)
    {
        KivaPlatform::Sim::SimDriveSetup setup = hiddenPartition(2048, vendorBlocks);
        setup.storageBlocks = storageBlocks;
        return setup;
    }

    SimulatorFixture(const SimulatorFixture&) = delete;
    SimulatorFixture& operator=(const SimulatorFixture&) = delete;

    const std::string& directory() const { return mDirectory; }
    // Where the updater keeps its record of updates during this test.
    QString userStateFolder() const { return mTemp.path() + QStringLiteral("/user-state/kiva-updater"); }
    KivaPlatform::Sim::SimBackend& backend() { return *mBackend; }
    std::shared_ptr<KivaPlatform::Sim::SimBackend> backendPointer() { return mBackend; }
    KivaPlatform::Sim::SimStateStore& store() { return mBackend->store(); }

    KivaPlatform::Sim::SimDescription description()
    {
        KivaPlatform::Sim::SimDescription description;
        std::string error;
        if (!store().load(description, error))
            throw std::runtime_error(error);
        return description;
    }

    // Every logged event of a drive, or only its commands (those the driver refused included).
    std::vector<KivaPlatform::Sim::SimLogEntry> log(int drive) { return store().log(drive); }
    std::vector<KivaPlatform::Sim::SimLogEntry> commands(int drive)
    {
        std::vector<KivaPlatform::Sim::SimLogEntry> result;
        for (const auto& entry : store().log(drive))
            if (entry.kind == KivaPlatform::Sim::SimLogEntry::Kind::Command)
                result.push_back(entry);
        return result;
    }
    void clearLog(int drive) { store().clearLog(drive); }

    void setFaults(int drive, const KivaPlatform::Sim::SimFaults& faults)
    {
        std::string error;
        if (!store().setFaults(drive, faults, error))
            throw std::runtime_error(error);
    }

    // Changes the description under the lock (mount state, vendor access, driver installation...).
    void change(const std::function<void(KivaPlatform::Sim::SimDescription&)>& edit)
    {
        std::string error;
        if (!store().update([&](KivaPlatform::Sim::SimDescription& d) { edit(d); return true; }, error))
            throw std::runtime_error(error);
    }

private:
    QTemporaryDir mTemp;
    std::string mDirectory;
    std::shared_ptr<KivaPlatform::Sim::SimBackend> mBackend;
};

} // namespace KivaTest
