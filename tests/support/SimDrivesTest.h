// A GoogleTest fixture for code that talks to drives: simulated drives installed as the
// process's backend (simulated clock), discovery helpers, and checks afterwards that every
// registry handle was released and every driver connection closed.
#pragma once

#include "EnumerateDrives.h"
#include "SimulatorFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace KivaTest {

using KivaPlatform::Sim::SimBackend;
using KivaPlatform::Sim::SimDescription;
using KivaPlatform::Sim::SimDriveSetup;
using KivaPlatform::Sim::SimLogEntry;

class SimDrivesTest : public ::testing::Test
{
protected:
    // count drives laid out from setup; shape may change the description before it is written.
    void makeDrives(int count, const SimDriveSetup& setup = {}, const SimulatorFixture::Adjust& shape = {})
    {
        mSimulator = std::make_unique<SimulatorFixture>(count, setup, shape);
    }

    void TearDown() override
    {
        if (mSimulator) {
            EXPECT_EQ(backend().outstandingHandles(), 0) << "registry handles left unreleased";
            EXPECT_EQ(backend().handleErrors(), 0) << "handles released or retained without being held";
            EXPECT_EQ(backend().openConnections(), mLeftOpen) << "driver connections left open";
        }
        mSimulator.reset();
    }

    SimulatorFixture& simulator() { return *mSimulator; }
    SimBackend& backend() { return mSimulator->backend(); }
    KivaPlatform::Sim::SimStateStore& store() { return mSimulator->store(); }
    SimDescription description() { return mSimulator->description(); }

    // Changes the drives' state as another process would.
    void change(const std::function<void(SimDescription&)>& edit) { mSimulator->change(edit); }

    std::vector<SimLogEntry> log(int drive = 0) { return mSimulator->log(drive); }
    // The commands the drive's driver received, in order, whatever it made of them.
    std::vector<SimLogEntry> commands(int drive = 0) { return mSimulator->commands(drive); }
    void clearLog(int drive = 0) { mSimulator->clearLog(drive); }

    std::vector<SimLogEntry::Kind> kinds(int drive = 0)
    {
        std::vector<SimLogEntry::Kind> result;
        for (const SimLogEntry& entry : log(drive))
            result.push_back(entry.kind);
        return result;
    }

    // A release the driver refuses (the drive went away) leaves its connection open: the close
    // is sent only after a successful release.
    void expectConnectionsLeftOpen(int count) { mLeftOpen = count; }

    // The drives as discovery finds them now.
    std::vector<TavexScsiLib::spDriveInfo> discover()
    {
        std::list<TavexScsiLib::spDriveInfo> drives;
        EXPECT_TRUE(TavexScsiLib::EnumerateDrives(drives));
        return {drives.begin(), drives.end()};
    }

    // One discovered drive, with the logs cleared of what discovery did.
    TavexScsiLib::spDriveInfo discoverDrive(int index = 0)
    {
        const auto drives = discover();
        for (std::size_t i = 0; i < drives.size(); ++i)
            clearLog(static_cast<int>(i));
        if (index >= static_cast<int>(drives.size())) {
            ADD_FAILURE() << "no drive " << index;
            return {};
        }
        return drives[static_cast<std::size_t>(index)];
    }

private:
    std::unique_ptr<SimulatorFixture> mSimulator;
    int mLeftOpen = 0;
};

} // namespace KivaTest
