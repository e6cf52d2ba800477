// The whole updater on the Linux backend: the driver check against the access rule and its
// package, the window's device list, and an update from confirmation to cartridge switch, with
// fixture trees and mount table and the simulated drive's firmware answering the commands.
#include "LinuxDrivesFixture.h"

#include "ClaimFile.h"
#include "KivaDeviceList.h"
#include "ScsiDrivesManager.h"
#include "UpdaterPackage.h"
#include "cQPackage.h"
#include "ScriptedAlertPresenter.h"
#include "ScsiDriverCheck.h"
#include "TestApplication.h"
#include "UpdaterTestData.h"
#include "cKIVAThread.h"
#include "cKIVAUpdater.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace KivaPlatformTest;
using KivaTest::SimulatorFixture;

class UpdateOnLinux : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KivaTest::application();
        ASSERT_TRUE(mDir.isValid());
        mPreviousDir = QDir::currentPath();
        QDir::setCurrent(mDir.path());
    }

    void TearDown() override
    {
        mWindow.reset();
        QDir::setCurrent(mPreviousDir);
    }

    bool open(const QByteArray& image)
    {
        if (!UpdaterTest::Package{0x01020304, 0, {}, UpdaterTest::stream(image)}.write(mDir.filePath("kivaupdate.cab")))
            return false;
        mWindow = std::make_unique<cKIVAUpdater>();
        return mWindow->setup();
    }

    QComboBox* list() { return mWindow->findChild<QComboBox*>(QStringLiteral("kivaListCB")); }
    QPushButton* updateButton() { return mWindow->findChild<QPushButton*>(QStringLiteral("updateBtn")); }
    // How many of the commands the drive got since its log was cleared carry this operation code.
    static long commandsWith(LinuxDrivesFixture& drives, std::uint8_t opcode)
    {
        const auto commands = drives.sim().commands(0);
        return std::count_if(commands.begin(), commands.end(),
                             [opcode](const auto& command) { return command.opcode() == opcode; });
    }
    bool waitForIdle()
    {
        return QTest::qWaitFor([this] { return mWindow->findChild<cKIVAThread*>() == nullptr; }, 60000);
    }

    QTemporaryDir mDir;
    QString mPreviousDir;
    ScriptedAlertPresenter mAlerts;
    std::unique_ptr<cKIVAUpdater> mWindow;
};

TEST_F(UpdateOnLinux, TheWholeUpdateRunsThroughTheLinuxBackend)
{
    LinuxDrivesFixture drives(1, {{"sdb1", "KIVA DRIVE"}, {"sdb2", "TOOLS"}}, SimulatorFixture::smallPartition());
    const QByteArray image = UpdaterTest::image(4 * 65536 + 4096, 5);
    ASSERT_TRUE(open(image));
    ASSERT_EQ(list()->count(), 1);
    EXPECT_TRUE(list()->itemText(0).contains("KIVA drive")) << list()->itemText(0).toStdString();
    drives.sim().clearLog(0);

    updateButton()->click();
    ASSERT_TRUE(waitForIdle());
    ASSERT_EQ(mAlerts.alerts.size(), 3u);
    EXPECT_EQ(mAlerts.alerts[2].text, "Operation complete");

    // The partitions were unmounted through the backend, the image is in the hidden partition
    // and the cartridge was switched.
    EXPECT_FALSE(drives.mounted("sdb1"));
    EXPECT_FALSE(drives.mounted("sdb2"));
    QByteArray written;
    std::string error;
    ASSERT_TRUE(drives.sim().store().readVendor(0, 2048, 2048, written, error)) << error;
    EXPECT_EQ(written.left(image.size()), image);
    ASSERT_FALSE(drives.sim().commands(0).empty());
    EXPECT_EQ(commandsWith(drives, KivaPlatform::Protocol::kVendorWrite), 5);
    EXPECT_EQ(commandsWith(drives, KivaPlatform::Protocol::kSwapCartridge), 1);
    EXPECT_EQ(drives.backend().linuxUserClient().openConnections(), 0u);
    EXPECT_TRUE(drives.system().openDescriptors.empty()) << "the disk held while writing is let go";
    mWindow.reset();
    EXPECT_EQ(drives.backend().linuxRegistry().heldHandles(), 0u);
}

// A vendor write the drive answers GOOD but takes only part of (the SCSI layer's residual count)
// is a failed write: without the read-back nothing else would see that the partition is incomplete.
TEST_F(UpdateOnLinux, AWriteCutShortFailsTheUpdateWithoutReadBack)
{
    LinuxDrivesFixture drives(1, {{"sdb1", "KIVA DRIVE"}}, SimulatorFixture::smallPartition());
    const UpdaterTest::Package written{0x01020304, 0, {}, UpdaterTest::stream(UpdaterTest::image(4 * 65536, 6))};
    ASSERT_TRUE(written.write(mDir.filePath("kivaupdate.cab")));
    cQPackage package(UpdaterPackage::kTag, UpdaterPackage::kName);
    ASSERT_TRUE(package.Open(QFile::encodeName(mDir.filePath("kivaupdate.cab")).constData()));
    TavexScsiLib::ScsiDrivesManager manager;
    std::list<TavexScsiLib::spDriveInfo> list;
    const QList<KivaDeviceList::Item> items = KivaDeviceList::list(manager, list);
    ASSERT_EQ(items.size(), 1);

    int vendorWrites = 0;
    const auto firmware = drives.system().onSgIo;
    drives.system().onSgIo = [&](int fd, sg_io_hdr& request) {
        const int answered = firmware(fd, request);
        if (request.cmdp[0] == KivaPlatform::Protocol::kVendorWrite && ++vendorWrites == 2)
            request.resid = 512; // all but the last block
        return answered;
    };
    cKIVAThread worker(nullptr, items.front().drive, package);
    worker.SetVerify(false);
    worker.start();
    ASSERT_TRUE(worker.wait(60000));
    const UpdateOutcome& outcome = worker.GetOutcome();
    EXPECT_EQ(worker.GetResult(), -2);
    EXPECT_EQ(outcome.reason, UpdateOutcome::Reason::WriteFailed);
    EXPECT_EQ(outcome.state, UpdateOutcome::PartitionState::Incomplete);
    EXPECT_EQ(outcome.written, 65536u);
    EXPECT_TRUE(outcome.reasonText().contains("short transfer")) << outcome.reasonText().toStdString();
    EXPECT_EQ(vendorWrites, 2);
    drives.system().onSgIo = firmware;
}

TEST_F(UpdateOnLinux, ABusyPartitionStopsTheUpdateBeforeAnyWrite)
{
    LinuxDrivesFixture drives(1, {{"sdb1", "KIVA DRIVE"}}, SimulatorFixture::smallPartition());
    drives.refuseUnmount("sdb1", -EBUSY);
    ASSERT_TRUE(open(UpdaterTest::image(65536, 3)));
    drives.sim().clearLog(0);
    updateButton()->click();
    ASSERT_TRUE(waitForIdle());
    ASSERT_EQ(mAlerts.alerts.size(), 3u);
    EXPECT_EQ(mAlerts.alerts[2].informativeText, "The error -1 occured during the Update operation");
    EXPECT_TRUE(drives.mounted("sdb1"));
    // Only questions reached the drive (whether its vendor access is on, and the list's identity
    // and capacity after the outcome): no vendor access, no write, no cartridge switch.
    namespace P = KivaPlatform::Protocol;
    for (const auto& command : drives.sim().commands(0)) {
        const std::uint8_t opcode = command.opcode();
        EXPECT_TRUE(opcode == P::kQueryVolumeInfo || opcode == P::kInquiry || opcode == P::kTestUnitReady
                    || opcode == P::kReadCapacity10)
            << int(opcode);
    }
}

// Another holder of the drive stops the update before its first write: another process with the
// drive's claim, or another program holding the disk's node exclusively.
TEST_F(UpdateOnLinux, ADriveHeldElsewhereIsNotWritten)
{
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<KivaPlatform::DriveClaim>(LinuxDrivesFixture&)> hold;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"claimed by another process",
         [](LinuxDrivesFixture& drives) {
             std::string why;
             auto claim = drives.backend().driveClaims().claim({"sdb", "KV0001"}, why);
             EXPECT_TRUE(claim) << why;
             return claim;
         },
         "being updated by another process (pid " + std::to_string(::getpid()) + ")"},
        {"disk node held",
         [](LinuxDrivesFixture& drives) {
             drives.system().nodes["/dev/sdb"].openError = -EBUSY;
             return std::unique_ptr<KivaPlatform::DriveClaim>();
         },
         "/dev/sdb is in use by another program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinuxDrivesFixture drives(1, {{"sdb1", "KIVA DRIVE"}}, SimulatorFixture::smallPartition());
        const auto holder = c.hold(drives);
        mAlerts.alerts.clear();
        ASSERT_TRUE(open(UpdaterTest::image(65536, 3)));
        drives.sim().clearLog(0);
        updateButton()->click();
        ASSERT_TRUE(waitForIdle());
        ASSERT_EQ(mAlerts.alerts.size(), 3u);
        EXPECT_EQ(mAlerts.alerts[2].text, "Operation failed");
        EXPECT_TRUE(mAlerts.alerts[2].detailedText.startsWith(QString::fromStdString(c.reason)))
            << mAlerts.alerts[2].detailedText.toStdString();
        EXPECT_EQ(commandsWith(drives, KivaPlatform::Protocol::kVendorWrite), 0);
        mWindow.reset();
    }
}

// Another user may write the shared lock folder but may not open the drive's node: nothing left
// at the names of the drive's claim there (a folder, a link, a lock file held open) stops an
// update.
TEST_F(UpdateOnLinux, WhatOthersLeaveInTheSharedLockFolderDoesNotBlockAnUpdate)
{
    const std::vector<std::pair<const char*, std::function<std::unique_ptr<KivaPlatform::ClaimFile>(const std::string&)>>>
        plants = {
            {"a folder", [](const std::string& path) {
                 fs::create_directory(path);
                 return nullptr;
             }},
            {"a link", [](const std::string& path) {
                 fs::create_symlink("/nonexistent/kiva", path);
                 return nullptr;
             }},
            {"a held lock", [](const std::string& path) {
                 std::string why;
                 auto held = KivaPlatform::ClaimFile::take(path, why);
                 EXPECT_TRUE(held) << why;
                 return held;
             }},
        };
    for (const auto& [name, plant] : plants) {
        SCOPED_TRACE(name);
        LinuxDrivesFixture drives(1, {{"sdb1", "KIVA DRIVE"}}, SimulatorFixture::smallPartition());
        std::vector<std::unique_ptr<KivaPlatform::ClaimFile>> held;
        for (const char* file : {"kiva-serial-KV0001.lock", "kiva-device-sdb.lock"})
            held.push_back(plant(drives.lockDirectory() + "/" + file));
        mAlerts.alerts.clear();
        ASSERT_TRUE(open(UpdaterTest::image(65536, 3)));
        updateButton()->click();
        ASSERT_TRUE(waitForIdle());
        ASSERT_EQ(mAlerts.alerts.size(), 3u);
        EXPECT_EQ(mAlerts.alerts[2].text, "Operation complete") << mAlerts.alerts[2].detailedText.toStdString();
        mWindow.reset();
    }
}

// Only another program's exclusive hold refuses the update: a disk node the user may not open
// (access to the SCSI node alone) or that is missing does not.
TEST_F(UpdateOnLinux, ADiskNodeThatCannotBeOpenedForOtherReasonsDoesNotStopTheUpdate)
{
    for (const int error : {-EACCES, -ENOENT, -EPERM}) {
        SCOPED_TRACE(error);
        LinuxDrivesFixture drives(1, {{"sdb1", "KIVA DRIVE"}}, SimulatorFixture::smallPartition());
        drives.system().nodes["/dev/sdb"].openError = error;
        mAlerts.alerts.clear();
        const QByteArray image = UpdaterTest::image(65536, 3);
        ASSERT_TRUE(open(image));
        drives.sim().clearLog(0);
        updateButton()->click();
        ASSERT_TRUE(waitForIdle());
        ASSERT_EQ(mAlerts.alerts.size(), 3u);
        EXPECT_EQ(mAlerts.alerts[2].text, "Operation complete") << mAlerts.alerts[2].detailedText.toStdString();
        EXPECT_EQ(commandsWith(drives, KivaPlatform::Protocol::kVendorWrite), 1);
        mWindow.reset();
    }
}

TEST_F(UpdateOnLinux, WithoutDrivesTheListSaysSo)
{
    LinuxDrivesFixture drives(0, {});
    ASSERT_TRUE(open(UpdaterTest::image(65536, 3)));
    ASSERT_EQ(list()->count(), 1);
    EXPECT_EQ(list()->itemText(0), "<No KIVA detected>");
}

// The offer is for users who lack access: one who opens every attached drive's node already
// (root, a member of the nodes' group) is not asked to install the rule.
TEST_F(UpdateOnLinux, TheDriverCheckOffersNothingToAUserWhoReachesTheDrives)
{
    LinuxDrivesFixture drives(1, {{"sdb1", "KIVA DRIVE"}});
    fs::create_directories(drives.resourcesDirectory());
    fs::copy_file(KIVA_ACCESS_PACKAGE, drives.resourcesDirectory() + "/tavex-scsi-access.deb");
    EXPECT_TRUE(CheckForScsiDriver());
    EXPECT_TRUE(mAlerts.alerts.empty());

    drives.system().nodes["/dev/sg2"].openError = -EACCES;
    mAlerts.answer(2);
    EXPECT_FALSE(CheckForScsiDriver());
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    EXPECT_EQ(mAlerts.alerts[0].text, "This is the first time you use KIVA drive with this computer.");
}

TEST_F(UpdateOnLinux, TheDriverCheckIsTheAccessRule)
{
    LinuxDrivesFixture drives(0, {});
    auto runs = [&] {
        return std::count_if(drives.system().calls.begin(), drives.system().calls.end(),
                             [](const std::string& call) { return call.rfind("start [xdg-open]", 0) == 0; });
    };
    fs::create_directories(drives.resourcesDirectory());
    fs::copy_file(KIVA_ACCESS_PACKAGE, drives.resourcesDirectory() + "/tavex-scsi-access.deb");

    // Not installed: the offer; Install hands the package to the opener and the program ends.
    EXPECT_FALSE(CheckForScsiDriver());
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    EXPECT_EQ(mAlerts.alerts[0].text, "This is the first time you use KIVA drive with this computer.");
    ASSERT_EQ(runs(), 1);
    EXPECT_EQ(drives.system().calls.back(),
              "start [xdg-open] [" + drives.resourcesDirectory() + "/tavex-scsi-access.deb]");

    // Installed at the package's version: start-up goes on silently.
    mAlerts.alerts.clear();
    fs::create_directories(drives.ruleDirectory());
    fs::copy_file(KIVA_ACCESS_RULE_FILE, drives.ruleDirectory() + "/70-tavex-scsi-access.rules");
    EXPECT_TRUE(CheckForScsiDriver());
    EXPECT_TRUE(mAlerts.alerts.empty());

    // An older rule: the offer again; Cancel ends the program without opening anything.
    {
        std::ofstream(drives.ruleDirectory() + "/70-tavex-scsi-access.rules") << "# Version: 0.9\n";
    }
    mAlerts.answer(2);
    EXPECT_FALSE(CheckForScsiDriver());
    EXPECT_EQ(mAlerts.alerts.size(), 1u);
    EXPECT_EQ(runs(), 1);

    // No opener on the desktop: the installation error.
    mAlerts.alerts.clear();
    drives.system().onRun = [](const std::vector<std::string>&) { return -ENOENT; };
    EXPECT_FALSE(CheckForScsiDriver());
    ASSERT_EQ(mAlerts.alerts.size(), 2u);
    EXPECT_EQ(mAlerts.alerts[1].text, "System component installation error.");
}

} // namespace
