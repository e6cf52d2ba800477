#include "ClaimFile.h"
#include "SimulatorFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

using KivaPlatform::ClaimFile;
using KivaPlatform::DriveKey;

TEST(ClaimFile, SecondClaimIsRefusedWithTheHoldersPidUntilTheFirstIsReleased)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("drive.lock").toStdString();
    std::string why;
    auto first = ClaimFile::take(path, why);
    ASSERT_TRUE(first) << why;

    EXPECT_FALSE(ClaimFile::take(path, why));
    EXPECT_EQ(why, "being updated by another process (pid " + std::to_string(QCoreApplication::applicationPid()) + ")");

    first.reset();
    EXPECT_TRUE(ClaimFile::take(path, why)) << why;
    EXPECT_TRUE(QFile::exists(QString::fromStdString(path))) << "the lock file stays; only the lock goes";
}

TEST(ClaimFile, NamesComeFromTheSerialWithNothingThatCouldChangeThePath)
{
    const struct {
        DriveKey drive;
        std::string name;
    } cases[] = {
        {{"sdb", "KIVA100001"}, "serial-KIVA100001.lock"},
        {{"sdb", ""}, "device-sdb.lock"},
        {{"sdb", "../../etc/passwd"}, "serial-______etc_passwd.lock"},
        {{"", ""}, "device-unnamed.lock"},
        {{"sdb", std::string(100, 'A')}, "serial-" + std::string(64, 'A') + ".lock"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClaimFile::nameFor(c.drive), c.name) << c.drive.serial;
}

TEST(ClaimFile, RefusesToFollowASymbolicLink)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("elsewhere");
    ASSERT_TRUE(QFile::link(target, dir.filePath("drive.lock")));
    std::string why;
    EXPECT_FALSE(ClaimFile::take(dir.filePath("drive.lock").toStdString(), why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(QFile::exists(target));
}

TEST(SimDriveClaims, ClaimsAreKeptPerDriveInTheStateDirectory)
{
    KivaTest::SimulatorFixture sim(2);
    auto& claims = sim.backend().driveClaims();
    std::string why;
    auto first = claims.claim({"disk3", "KIVA100001"}, why);
    ASSERT_TRUE(first) << why;
    EXPECT_TRUE(first->holdForWriting(why));
    EXPECT_FALSE(claims.claim({"disk3", "KIVA100001"}, why));
    EXPECT_TRUE(claims.claim({"disk4", "KIVA100002"}, why)) << "another drive is free";
    EXPECT_TRUE(QFile::exists(QString::fromStdString(sim.directory()) + "/claims/serial-KIVA100001.lock"));
}

} // namespace
