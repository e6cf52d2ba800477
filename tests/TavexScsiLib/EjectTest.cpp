/*
 * Checks Eject with kEjectVolumes on a simulated drive, where the system version decides between
 * two procedures. The synchronous one ejects mounted volumes in turn until the drive is free, and
 * the background one starts ejections and then polls until the volumes are gone or the time is up.
 * makeDrive sets the version and shapes the drive, eject() runs the call and captures what it
 * prints, and events and anyMounted read the outcome back from the simulation. Tests that need a
 * misbehaving platform wrap the current backend in a ForwardingBackend subclass, which has to
 * happen after makeDrive.
 */
#include "ForwardingBackend.h"
#include "SimDrivesTest.h"

#include "ScsiCartridge.h"
#include "ScsiEnvironment.h"

#include "PlatformResult.h"

#include <QDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TavexScsiLib;
using KivaTest::SimDrivesTest;
using KivaPlatform::Sim::SimDescription;
using KivaTest::SimLogEntry;

namespace {

// System versions handed to the simulation. The first leads Eject into the synchronous procedure,
// the second into the background one.
constexpr std::uint32_t kSynchronousSystem = 0x1040;
constexpr std::uint32_t kBackgroundSystem = 0x1020;

// The simulated platform with an ejection that reports success and unmounts nothing.
class EjectionClaimsSuccess final : public KivaTest::ForwardingBackend
{
public:
    using ForwardingBackend::ForwardingBackend;

    int ejectVolume(KivaPlatform::VolumeId) override
    {
        // Counted here because the call is not passed on, so the simulation behind this class does
        // not learn of it.
        ++ejections;
        return 0;
    }

    int ejections = 0;
};

// The simulated platform once the drive's media can no longer be listed.
class VolumesCannotBeListed final : public KivaTest::ForwardingBackend
{
public:
    using ForwardingBackend::ForwardingBackend;

    int descendants(KivaPlatform::RegistryHandle, std::vector<KivaPlatform::RegistryHandle>&) override
    {
        // The output vector is left as it was, so code that ignored the error would see no volumes
        // and could take the drive for free.
        return KivaPlatform::kErrorIO;
    }
};

class Ejection : public SimDrivesTest
{
protected:
    void makeDrive(std::uint32_t system, const std::function<void(KivaPlatform::Sim::SimDrive&)>& shape = {})
    {
        makeDrives(1, {}, [&](SimDescription& d) {
            d.systemVersion = system;
            // The default argument is an empty std::function, and calling one of those throws.
            if (shape)
                shape(d.drives[0]);
        });
    }

    // Ejects with output captured; returns the result and the printed text.
    std::pair<bool, std::string> eject()
    {
        // Discovery and construction come before the capture starts, so the returned text holds
        // what Eject itself prints.
        const auto drive = discoverDrive();
        ScsiCartridge scsi(drive);
        ::testing::internal::CaptureStdout();
        const bool result = scsi.Eject(kEjectVolumes);
        return {result, ::testing::internal::GetCapturedStdout()};
    }

    // Keeps log order. Refused ejections are logged as well, so a count gives the attempts and an
    // entry's result tells how the attempt ended.
    std::vector<SimLogEntry> events(SimLogEntry::Kind kind)
    {
        std::vector<SimLogEntry> result;
        for (const auto& entry : log())
            if (entry.kind == kind)
                result.push_back(entry);
        return result;
    }

    // Looks at the simulated drive and not at the discovered record, so the answer does not depend
    // on Eject having refreshed that record.
    bool anyMounted()
    {
        const SimDescription state = description();
        for (const auto& partition : state.drives.at(0).partitions)
            if (partition.mounted)
                return true;
        return false;
    }

    // The exact text printed for one volume, with its leading space and newline. Joining several
    // calls gives the expected output for several volumes in order.
    std::string line(const std::string& bsdName) { return " will fseject volume mounted at " + store().mountFolder(bsdName) + "\n"; }
};

// Ejecting disk3s1 takes disk3s2 with it, so after one ejection nothing is mounted and the second
// volume is neither printed nor tried.
TEST_F(Ejection, SynchronousEjectsTheFirstMountedVolumeAndWithItTheDrive)
{
    makeDrive(kSynchronousSystem);
    const auto [result, printed] = eject();
    EXPECT_TRUE(result);
    EXPECT_EQ(printed, line("disk3s1"));
    const auto ejections = events(SimLogEntry::Kind::Eject);
    ASSERT_EQ(ejections.size(), 1u);
    EXPECT_EQ(ejections[0].result, 0);
    EXPECT_FALSE(anyMounted());
    EXPECT_TRUE(commands().empty()) << "no SCSI command is sent";
}

// A system version and a change to the drive that leaves nothing mounted on it.
struct FreeDrive
{
    const char* name;
    std::uint32_t system;
    std::function<void(KivaPlatform::Sim::SimDrive&)> shape;
};

class FreeDriveEjection : public Ejection, public ::testing::WithParamInterface<FreeDrive>
{
};

// A drive with nothing to unmount counts as free already, in both procedures and whether it has no
// media or just unmounted partitions.
TEST_P(FreeDriveEjection, IsTrueWithoutEjecting)
{
    makeDrive(GetParam().system, GetParam().shape);
    const auto [result, printed] = eject();
    EXPECT_TRUE(result);
    EXPECT_TRUE(printed.empty());
    EXPECT_TRUE(events(SimLogEntry::Kind::Eject).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Procedures, FreeDriveEjection,
    ::testing::Values(FreeDrive{"SynchronousNoVolumes", kSynchronousSystem, [](auto& d) { d.media = false; }},
                      FreeDrive{"SynchronousNoneMounted", kSynchronousSystem,
                                [](auto& d) {
                                    for (auto& p : d.partitions)
                                        p.mounted = false;
                                }},
                      FreeDrive{"BackgroundNoVolumes", kBackgroundSystem, [](auto& d) { d.media = false; }},
                      FreeDrive{"BackgroundNoneMounted", kBackgroundSystem,
                                [](auto& d) {
                                    for (auto& p : d.partitions)
                                        p.mounted = false;
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ejection, BackgroundAsksForAProbeEvenWithoutVolumes)
{
    makeDrive(kBackgroundSystem, [](auto& d) { d.media = false; });
    EXPECT_TRUE(eject().first);
    // The request for a probe does not depend on finding volumes: one is logged even though there
    // is nothing to eject.
    EXPECT_EQ(events(SimLogEntry::Kind::Probe).size(), 1u);
}

// A refusal moves the procedure on to the next mounted volume and does not repeat the same one:
// two mounted volumes give two attempts, then false. The line is printed for a refused attempt
// too.
TEST_F(Ejection, SynchronousRefusalTriesEachMountedVolumeOnce)
{
    makeDrive(kSynchronousSystem, [](auto& d) { d.faults.ejectRefused = true; });
    const auto [result, printed] = eject();
    EXPECT_FALSE(result);
    EXPECT_EQ(printed, line("disk3s1") + line("disk3s2"));
    EXPECT_EQ(events(SimLogEntry::Kind::Eject).size(), 2u);
    EXPECT_TRUE(anyMounted());
}

TEST_F(Ejection, SynchronousSkipsAVolumeWhoseMountPointCannotBeResolved)
{
    makeDrive(kSynchronousSystem);
    // Takes away the folder that the mount point of disk3s1 resolves to, while the simulation
    // still counts the volume as mounted. Ejecting disk3s2 then frees the whole drive, the skipped
    // volume included.
    ASSERT_TRUE(QDir(QString::fromStdString(store().mountFolder("disk3s1"))).removeRecursively());
    const auto [result, printed] = eject();
    EXPECT_TRUE(result);
    EXPECT_EQ(printed, line("disk3s2")) << "the unresolved one is skipped silently";
    EXPECT_FALSE(anyMounted());
}

// The platform's success code is not enough: the volumes are still mounted after the first call,
// so the second is tried, and the final answer follows the mount state.
TEST_F(Ejection, SynchronousSuccessThatLeavesVolumesMountedIsNotFree)
{
    makeDrive(kSynchronousSystem);
    auto claims = std::make_shared<EjectionClaimsSuccess>(KivaPlatform::currentBackend());
    KivaPlatform::setCurrentBackend(claims);
    const auto [result, printed] = eject();
    EXPECT_FALSE(result);
    EXPECT_EQ(claims->ejections, 2) << "each mounted volume tried once";
    EXPECT_EQ(printed, line("disk3s1") + line("disk3s2"));
}

TEST_F(Ejection, SynchronousWithVolumesThatCannotBeListedIsNotFree)
{
    makeDrive(kSynchronousSystem);
    const auto drive = discoverDrive();
    // Installed after discovery, so the drive record is built normally and the failure first shows
    // during Eject. Being unable to list volumes must not be confused with having none, which
    // would count as free.
    KivaPlatform::setCurrentBackend(std::make_shared<VolumesCannotBeListed>(KivaPlatform::currentBackend()));
    ScsiCartridge scsi(drive);
    EXPECT_FALSE(scsi.Eject(kEjectVolumes));
    EXPECT_TRUE(events(SimLogEntry::Kind::Eject).empty());
    EXPECT_TRUE(anyMounted());
}

TEST_F(Ejection, SynchronousRefreshesTheDrivesVolumes)
{
    makeDrive(kSynchronousSystem);
    const auto drive = discoverDrive();
    ScsiCartridge scsi(drive);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(scsi.Eject(kEjectVolumes));
    ::testing::internal::GetCapturedStdout();
    // The whole-disk medium is listed beside the two partitions, hence three. Eject updates the
    // record the caller already holds, so no new enumeration is needed to see the volumes
    // unmounted.
    ASSERT_EQ(drive->volumes.size(), 3u);
    for (const auto& volume : drive->volumes)
        EXPECT_FALSE(volume->mounted) << volume->devicePath;
}

TEST_F(Ejection, BackgroundWaitsUntilTheVolumesAreGone)
{
    makeDrive(kBackgroundSystem);
    // Waiting is measured as the growth of the backend's skipped time, so whatever was counted
    // before the ejection does not matter.
    const auto before = backend().skippedTime();
    const auto [result, printed] = eject();
    EXPECT_TRUE(result);
    // Both mounted volumes are named here, where the synchronous procedure gets by with the first.
    EXPECT_EQ(printed, line("disk3s1") + line("disk3s2"));
    EXPECT_FALSE(anyMounted());
    const auto waited = backend().skippedTime() - before;
    EXPECT_GE(waited, std::chrono::milliseconds(1000)) << "the simulated ejection takes a second";
    EXPECT_LT(waited, std::chrono::milliseconds(10000));
    EXPECT_EQ(waited.count() % 250, 0) << "polls every 250 ms";
    EXPECT_EQ(events(SimLogEntry::Kind::Probe).size(), 1u);
}

TEST_F(Ejection, BackgroundGivesUpAfterTenSeconds)
{
    makeDrive(kBackgroundSystem, [](auto& d) { d.faults.ejectRefused = true; });
    const auto before = backend().skippedTime();
    EXPECT_FALSE(eject().first);
    // Forty polls of 250 ms make the full 10000 ms. A refused ejection does not cut the wait
    // short.
    EXPECT_EQ(backend().skippedTime() - before, std::chrono::milliseconds(40 * 250));
    EXPECT_TRUE(anyMounted());
}

TEST_F(Ejection, BackgroundThatStartsNothingFailsAtOnce)
{
    makeDrive(kBackgroundSystem);
    // With both folders gone neither mount point resolves, so no ejection can be started. Polling
    // would then wait for nothing, which is why the skipped time must not move, and the volumes
    // are still mounted, so the result is false.
    for (const char* name : {"disk3s1", "disk3s2"})
        ASSERT_TRUE(QDir(QString::fromStdString(store().mountFolder(name))).removeRecursively());
    const auto before = backend().skippedTime();
    const auto [result, printed] = eject();
    EXPECT_FALSE(result);
    EXPECT_TRUE(printed.empty());
    EXPECT_EQ(backend().skippedTime(), before);
}

TEST_F(Ejection, DriveWithoutRecordFails)
{
    // Gives the call a working platform, so that the empty drive record below is what makes it
    // fail.
    makeDrive(kSynchronousSystem);
    ScsiEnvironment environment{spDriveInfo()};
    EXPECT_FALSE(environment.Eject(kEjectVolumes));
}

} // namespace
