// Claims on real drives: the lock on the drive's own command node, which only a user who may send
// the drive commands can take.
#include "LinuxDrivesFixture.h"

#include "LinuxBackend.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include <unistd.h>

namespace {

using namespace KivaPlatform;
using namespace KivaPlatformTest;

// Checks claims through the fixture's backend, where a held claim must show as an entry for the
// drive's sg node in FakeSystem's lockedNodes. The first test claims one of two drives, is refused
// it again by disk name and by serial alone, still gets the other drive, and gets the first one
// back after its claim is reset. The second runs a table of drives that cannot be claimed, each on
// a fresh fixture, and compares the reason given.
TEST(LinuxDriveClaims, AClaimIsTheLockOnTheDrivesCommandNode)
{
    LinuxDrivesFixture drives(2, {});
    DriveClaims& claims = drives.backend().driveClaims();
    std::string why;
    auto first = claims.claim({"sdb", "KV0001"}, why);
    ASSERT_TRUE(first) << why;
    EXPECT_TRUE(drives.system().lockedNodes.contains("/dev/sg2"));

    // The fake lock reports this process as the holder, so the expected text carries the test's
    // own pid.
    const std::string held = "being updated by another process (pid " + std::to_string(::getpid()) + ")";
    EXPECT_FALSE(claims.claim({"sdb", "KV0001"}, why));
    EXPECT_EQ(why, held);
    EXPECT_FALSE(claims.claim({"noname", "KV0001"}, why)) << "the same drive, known by its serial alone";
    EXPECT_EQ(why, held);
    EXPECT_TRUE(claims.claim({"sdc", "KV0002"}, why)) << why;

    first.reset();
    EXPECT_FALSE(drives.system().lockedNodes.contains("/dev/sg2"));
    EXPECT_TRUE(claims.claim({"sdb", "KV0001"}, why)) << why;
}

TEST(LinuxDriveClaims, ADriveWhoseOwnNodeCannotBeLockedIsNotClaimed)
{
    const struct {
        const char* name;
        std::function<void(FakeSystem&)> arrange;
        DriveKey drive;
        std::string reason;
    } cases[] = {
        {"no permission to open the node", [](FakeSystem& s) { s.nodes["/dev/sg2"].openError = -EACCES; },
         {"sdb", "KV0001"}, "cannot claim the drive through /dev/sg2: Permission denied"},
        {"the node is another device's", [](FakeSystem& s) { s.nodes["/dev/sg2"].device = DeviceNumber{21, 9}; },
         {"sdb", "KV0001"}, "cannot claim the drive through /dev/sg2: it is not the drive's node (device 21:2 expected)"},
        {"no such drive", [](FakeSystem&) {}, {"sdz", "KV0009"},
         "the drive KV0009 cannot be claimed: it is no longer attached or has no device node"},
        {"no name at all", [](FakeSystem&) {}, {"noname", ""},
         "the drive noname cannot be claimed: it is no longer attached or has no device node"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinuxDrivesFixture drives(1, {});
        // This works after the backend is built because the fake hooks look nodes up on each call.
        c.arrange(drives.system());
        std::string why;
        EXPECT_FALSE(drives.backend().driveClaims().claim(c.drive, why));
        EXPECT_EQ(why, c.reason);
        EXPECT_TRUE(drives.system().lockedNodes.empty());
        // The fake tells a node's device only for an open descriptor, so the wrong-device case
        // also checks that a refusal closes what it opened.
        EXPECT_TRUE(drives.system().openDescriptors.empty());
    }
}

} // namespace
