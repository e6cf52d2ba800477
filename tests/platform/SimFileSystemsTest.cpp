// The mount table of the simulated drives, mount points resolved to volumes, and ejection at
// once and in the background.
#include "SimulatorFixture.h"

#include "PlatformResult.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using namespace KivaPlatform;
using KivaTest::SimulatorFixture;
using namespace std::chrono_literals;

// Lists the mounted devices in table order. EXPECT is used because a failing ASSERT returns
// without a value, which a function with a result does not allow.
std::vector<std::string> mountedDevices(FileSystems& fs)
{
    std::vector<MountRecord> records;
    EXPECT_EQ(fs.mountedFileSystems(records), kSuccess);
    std::vector<std::string> devices;
    for (const MountRecord& record : records)
        devices.push_back(record.mountedFrom);
    return devices;
}

// Resolves a mount point in two steps, path to reference and reference to volume. The volume
// starts at 0, and a failed step is reported with the path or reference it failed on while the
// test goes on.
VolumeId volumeAt(FileSystems& fs, const std::string& mountPoint)
{
    std::string ref;
    VolumeId volume = 0;
    EXPECT_EQ(fs.makePathRef(mountPoint, ref), kSuccess) << mountPoint;
    EXPECT_EQ(fs.volumeOfPath(ref, volume), kSuccess) << ref;
    return volume;
}

// The volume of the first drive's first partition: the mount table's second entry.
VolumeId firstPartitionVolume(FileSystems& fs)
{
    std::vector<MountRecord> records;
    fs.mountedFileSystems(records);
    return records.size() > 1 ? volumeAt(fs, records[1].mountedOn) : 0;
}

// One drive whose volumes refuse to be ejected.
void refuseEjection(SimulatorFixture& sim)
{
    KivaPlatform::Sim::SimFaults faults;
    faults.ejectRefused = true;
    sim.setFaults(0, faults);
}

TEST(SimFileSystems, MountTableListsThePartitions)
{
    SimulatorFixture sim(2);
    FileSystems& fs = sim.backend().fileSystems();
    std::vector<MountRecord> records;
    ASSERT_EQ(fs.mountedFileSystems(records), kSuccess);
    // One record for the system and two partitions for each of the two drives. The count is
    // asserted because the fixed indexes below depend on it.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].mountedOn, "/"); // the system's own volume
    EXPECT_EQ(records[1].mountedFrom, "/dev/disk3s1");
    EXPECT_EQ(records[4].mountedFrom, "/dev/disk4s2");
    // Record 0 is the system's volume, so the checks of the simulated partitions begin at 1. Their
    // mount points must be real directories on the machine that runs the test.
    for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_TRUE(QFileInfo(QString::fromStdString(records[i].mountedOn)).isDir()) << records[i].mountedOn;
        EXPECT_EQ(records[i].blockSize, 4096);
        EXPECT_GT(records[i].totalBlocks, 0);
        EXPECT_LT(records[i].freeBlocks, records[i].totalBlocks);
    }
    // Two partitions share the 64 MiB storage.
    EXPECT_LE(records[1].totalBlocks * 4096 * 2, 64 * 1024 * 1024);
    EXPECT_EQ(fs.systemVersion(), 0x1040u);
}

TEST(SimFileSystems, PathsResolveToTheirVolume)
{
    SimulatorFixture sim(1);
    FileSystems& fs = sim.backend().fileSystems();
    std::vector<MountRecord> records;
    fs.mountedFileSystems(records);
    ASSERT_EQ(records.size(), 3u);
    const VolumeId first = volumeAt(fs, records[1].mountedOn);
    const VolumeId second = volumeAt(fs, records[2].mountedOn);
    EXPECT_NE(first, second);
    // A folder inside a volume belongs to it; the state directory itself to the system volume.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(records[2].mountedOn + "/inner")));
    EXPECT_EQ(volumeAt(fs, records[2].mountedOn + "/inner"), second);
    // The directory that holds the mount folders lies on no simulated partition, so it resolves to
    // volume 1, the system's.
    EXPECT_EQ(volumeAt(fs, sim.directory()), 1);
    std::string ref;
    // No drive here has a disk9, so its folder does not exist. A missing path and an empty one
    // fail alike when the reference is made, before a volume is looked up.
    EXPECT_EQ(fs.makePathRef(sim.directory() + "/volumes/disk9s1", ref), kErrorNotFound);
    EXPECT_EQ(fs.makePathRef("", ref), kErrorNotFound);
}

// Ejection acts on the whole drive: naming one partition unmounts its sibling too, while the other
// drive's volumes stay.
TEST(SimFileSystems, EjectingOneVolumeEjectsTheDrive)
{
    SimulatorFixture sim(2);
    FileSystems& fs = sim.backend().fileSystems();
    std::vector<MountRecord> records;
    fs.mountedFileSystems(records);
    const VolumeId volume = volumeAt(fs, records[2].mountedOn); // disk3s2
    // The folder belongs to disk3s1, the partition that is not named in the ejection, and is noted
    // now because the record describes a mount that is about to go.
    const std::string folder = records[1].mountedOn;
    ASSERT_EQ(fs.ejectVolume(volume), kSuccess);
    EXPECT_EQ(mountedDevices(fs), (std::vector<std::string>{"/dev/disk0s1", "/dev/disk4s1", "/dev/disk4s2"}));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder))); // the mount folder goes with it
    // The volume number is dead after the ejection, so a second try finds nothing. The system's
    // volume does exist but is refused as busy.
    EXPECT_EQ(fs.ejectVolume(volume), kErrorNotFound);
    EXPECT_EQ(fs.ejectVolume(1), kErrorBusy);

    const auto log = sim.log(0);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().kind, Sim::SimLogEntry::Kind::Eject);
    // The log is read after the two failed calls, and its last entry is still the successful
    // ejection. Those failures therefore added nothing to this drive's log.
    EXPECT_EQ(log.back().result, kSuccess);
}

TEST(SimFileSystems, RefusedEjectionLeavesTheVolumes)
{
    SimulatorFixture sim(1);
    refuseEjection(sim);
    FileSystems& fs = sim.backend().fileSystems();
    EXPECT_EQ(fs.ejectVolume(firstPartitionVolume(fs)), kErrorRefused);
    EXPECT_EQ(mountedDevices(fs).size(), 3u);
}

TEST(SimFileSystems, BackgroundEjectionCompletesAfterTheDelay)
{
    SimulatorFixture sim(1);
    FileSystems& fs = sim.backend().fileSystems();
    ASSERT_EQ(fs.ejectVolumeInBackground(firstPartitionVolume(fs)), kSuccess);
    // Polling as the host does: four polls of 250 ms cover the 1000 ms delay.
    int polls = 0;
    while (mountedDevices(fs).size() > 1 && polls < 40) {
        sim.backend().sleepFor(250ms);
        ++polls;
    }
    EXPECT_EQ(polls, 4);
    EXPECT_EQ(mountedDevices(fs), std::vector<std::string>{"/dev/disk0s1"});
    EXPECT_EQ(sim.backend().skippedTime(), 1000ms);
    const auto log = sim.log(0);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.back().detail, "background ejection of disk3 done");
}

TEST(SimFileSystems, RefusedBackgroundEjectionNeverCompletes)
{
    SimulatorFixture sim(1);
    refuseEjection(sim);
    FileSystems& fs = sim.backend().fileSystems();
    EXPECT_EQ(fs.ejectVolumeInBackground(firstPartitionVolume(fs)), kSuccess); // started
    for (int poll = 0; poll < 40; ++poll)
        sim.backend().sleepFor(250ms);
    EXPECT_EQ(mountedDevices(fs).size(), 3u);
    const auto log = sim.log(0);
    EXPECT_EQ(log.back().result, kErrorRefused);
    EXPECT_EQ(log.back().detail, "background ejection of disk3 failed");
}

// On the real clock a pause really waits, and a background ejection is done once its delay has
// passed. The volumes are looked at as the host polls them, until they are gone: however long a
// busy machine takes between two looks, they are never gone before the delay has passed on the
// simulator's clock.
TEST(SimFileSystems, RealClockWaitsForTheBackgroundEjection)
{
    SimulatorFixture sim(1, {}, [](Sim::SimDescription& d) { d.ejectDelayMs = 100; }, Sim::SimClock::Real);
    FileSystems& fs = sim.backend().fileSystems();
    std::vector<MountRecord> records;
    fs.mountedFileSystems(records);
    const std::int64_t started = sim.backend().nowMs();
    ASSERT_EQ(fs.ejectVolumeInBackground(volumeAt(fs, records[1].mountedOn)), kSuccess);
    for (int polls = 0; mountedDevices(fs).size() > 1 && polls < 1200; ++polls)
        sim.backend().sleepFor(50ms);
    EXPECT_GE(sim.backend().nowMs() - started, 100);
    EXPECT_EQ(mountedDevices(fs).size(), 1u);

    const auto start = std::chrono::steady_clock::now();
    sim.backend().sleepFor(150ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

} // namespace
