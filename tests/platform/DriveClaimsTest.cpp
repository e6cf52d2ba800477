/*
 * Checks how a drive is claimed through a lock file: a name is derived from the drive's key, the
 * file of that name is locked, and the caller gets either an owning object or nothing and a reason
 * in a string. The lock lasts as long as that object. Most tests use files in a temporary
 * directory; the last goes through the simulator's backend, which keeps its files in a claims
 * folder of the state directory.
 */
#include "ClaimFile.h"
#include "SimulatorFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <sys/file.h>
#include <sys/stat.h>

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

    // Two claims conflict even within one process, so the pid expected in the refusal is the
    // test's own.
    EXPECT_FALSE(ClaimFile::take(path, why));
    EXPECT_EQ(why, "being updated by another process (pid " + std::to_string(QCoreApplication::applicationPid()) + ")");

    // Destroying the object is what releases the lock, so the same path can be taken again.
    first.reset();
    EXPECT_TRUE(ClaimFile::take(path, why)) << why;
    EXPECT_TRUE(QFile::exists(QString::fromStdString(path))) << "the lock file stays; only the lock goes";
}

TEST(ClaimFile, NamesComeFromTheSerialWithNothingThatCouldChangeThePath)
{
    // A character such as '.', '/', ' ' or '_' becomes '_' and its two hex digits: "KIVA 1" gives
    // KIVA_201. The device name is used only when the serial is empty.
    const struct {
        DriveKey drive;
        std::string name;
    } cases[] = {
        {{"sdb", "KIVA100001"}, "serial-KIVA100001.lock"},
        {{"sdb", ""}, "device-sdb.lock"},
        {{"sdb", "../../etc/passwd"}, "serial-_2E_2E_2F_2E_2E_2Fetc_2Fpasswd.lock"},
        {{"sdb", "KIVA_1"}, "serial-KIVA_5F1.lock"},
        {{"sdb", "KIVA 1"}, "serial-KIVA_201.lock"},
        {{"", ""}, "device-unnamed.lock"},
        {{"sdb", std::string(100, 'A')}, "serial-" + std::string(100, 'A') + ".lock"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClaimFile::nameFor(c.drive), c.name) << c.drive.serial;
}

// Serials that differ only in characters a path cannot hold, or only far into a long serial,
// must not share a claim.
TEST(ClaimFile, DifferentSerialsNeverShareAName)
{
    const std::string longSerial(300, 'K');
    // The underscore must be escaped too: if it were kept, "KIVA-1" written as KIVA_2D1 would
    // collide with the literal serial "KIVA_2D1". The three long serials agree in their first 300
    // characters, so cutting them to fit the limit of 200 would make them equal.
    const std::vector<std::string> serials = {"KIVA-1", "KIVA_1", "KIVA 1", "KIVA.1", "KIVA/1", "KIVA_2D1",
                                              longSerial, longSerial + "1", longSerial + "2"};
    std::set<std::string> names;
    for (const std::string& serial : serials) {
        const std::string name = ClaimFile::nameFor({"sdb", serial});
        EXPECT_LE(name.size(), 200u) << serial;
        EXPECT_EQ(name.find('/'), std::string::npos);
        names.insert(name);
    }
    // The set drops duplicates, so equal sizes mean that no two serials got the same name.
    EXPECT_EQ(names.size(), serials.size());
}

// A lock taken by a program that is not an updater leaves the pid of an earlier updater in the
// file: the refusal names the process the kernel says holds the lock, not that stale pid.
TEST(ClaimFile, AHolderThatIsNoUpdaterIsNotNamedByTheStalePid)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("drive.lock");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("999999999\n");
    // QFile buffers its writes; without the flush the stale pid might not be in the file yet when
    // the claim is tried.
    file.flush();
    ASSERT_EQ(::flock(file.handle(), LOCK_EX | LOCK_NB), 0);
    std::string why;
    EXPECT_FALSE(ClaimFile::take(path.toStdString(), why));
    EXPECT_EQ(why.find("999999999"), std::string::npos) << why;
    EXPECT_EQ(why, "held by another program (pid " + std::to_string(QCoreApplication::applicationPid()) + ")");
}

TEST(ClaimFile, RefusesToFollowASymbolicLink)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("elsewhere");
    // The link's target does not exist, so an open that followed the link and created the file
    // would leave it behind for the last check to find.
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
    struct stat folder {};
    ASSERT_EQ(::stat((sim.directory() + "/claims").c_str(), &folder), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(folder.st_mode & 0777, 0700u) << "only the user's own processes take these locks";
}

} // namespace
