// The system-call hooks of the running kernel that can be tried without hardware or privileges.
#include "LinuxFixtures.h"

#include "LinuxSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace KivaPlatform;
using namespace KivaPlatformTest;

TEST(LinuxSystem, RunsProgramsWithoutAShell)
{
    const auto system = LinuxSystem::real();
    // When waited for, a program's exit status comes back as it is, zero or positive. Negative
    // values mean that it could not be started, so the two cannot be confused.
    EXPECT_EQ(system->runProgram({"true"}, true), 0);
    EXPECT_EQ(system->runProgram({"sh", "-c", "exit 3"}, true), 3);
    EXPECT_EQ(system->runProgram({"kiva-no-such-program"}, true), -ENOENT);
    // A failed start has to be reported even when nobody waits for the program to end.
    EXPECT_EQ(system->runProgram({"kiva-no-such-program"}, false), -ENOENT);
    EXPECT_EQ(system->runProgram({}, true), -EINVAL);

    // The argument arrives as it was given: nothing of it is interpreted.
    TemporaryDirectory directory;
    const std::string marker = directory.path() + "/marker";
    // A shell would split this at the semicolon and run touch, leaving the marker file behind. The
    // test program exits with 0 only if both copies arrive whole and equal.
    const std::string argument = "a b; touch " + marker;
    EXPECT_EQ(system->runProgram({"test", argument, "=", argument}, true), 0);
    EXPECT_EQ(system->runProgram({"true", argument}, false), 0);
    EXPECT_FALSE(fs::exists(marker));
}

TEST(LinuxSystem, DeviceNodesAndFileSystemsOfTheRunningSystem)
{
    const auto system = LinuxSystem::real();
    // /dev/null is the character device 1:3 everywhere, writable by everyone.
    const int fd = system->openDevice("/dev/null");
    ASSERT_GE(fd, 0) << std::strerror(-fd);
    DeviceNumber device;
    EXPECT_EQ(system->deviceOfNode(fd, device), 0);
    EXPECT_EQ(device, (DeviceNumber{1, 3}));
    EXPECT_EQ(system->close(fd), 0);
    // Nothing may be opened between the two calls, because the kernel would hand out the same
    // number again.
    EXPECT_EQ(system->close(fd), -EBADF);

    TemporaryDirectory directory;
    const std::string file = directory.write("plain", "x");
    // An ordinary file opens without complaint, so telling it from a device node is left to
    // deviceOfNode.
    const int plain = system->openDevice(file);
    ASSERT_GE(plain, 0);
    EXPECT_EQ(system->deviceOfNode(plain, device), -ENODEV); // not a device node
    system->close(plain);
    EXPECT_EQ(system->openDevice(directory.path() + "/missing"), -ENOENT);

    FileSystemSize size;
    ASSERT_EQ(system->fileSystemSize(directory.path(), size), 0);
    EXPECT_GT(size.blockSize, 0);
    EXPECT_GE(size.totalBlocks, size.freeBlocks);
    EXPECT_EQ(system->fileSystemSize(directory.path() + "/missing", size), -ENOENT);
    EXPECT_EQ(system->fileSystemDeviceOf(directory.path() + "/missing", device), -ENOENT);
    EXPECT_EQ(system->syncFileSystem(directory.path()), 0);
    EXPECT_EQ(system->unmount(directory.path() + "/missing"), -ENOENT);
}

// A drive's claim is the lock on its node: one holder at a time, whoever asks, named by its pid,
// and gone with the descriptor. A plain file stands in for the node here.
TEST(LinuxSystem, ANodesLockHasOneHolderAtATime)
{
    const auto system = LinuxSystem::real();
    TemporaryDirectory directory;
    const std::string node = directory.write("node", "");
    long holder = -1;
    const int first = system->lockNode(node, holder);
    ASSERT_GE(first, 0) << std::strerror(-first);
    EXPECT_EQ(holder, 0);
    EXPECT_EQ(system->lockNode(node, holder), -EWOULDBLOCK);
    EXPECT_EQ(holder, ::getpid());
    EXPECT_EQ(system->close(first), 0);
    const int second = system->lockNode(node, holder);
    EXPECT_GE(second, 0) << std::strerror(-second);
    system->close(second);
    EXPECT_EQ(system->lockNode(directory.path() + "/missing", holder), -ENOENT);
}

} // namespace
