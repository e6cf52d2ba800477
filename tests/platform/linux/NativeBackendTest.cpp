/*
 * Creates the backend through createNativeBackend, as a program would, and checks what can be seen
 * without a drive. The package path and the manual command both derive from the program directory,
 * so each test first puts a package file below Resources there.
 */
#include "LinuxFixtures.h"

#include "LinuxBackend.h"
#include "LinuxDriveMonitor.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace KivaPlatform;
using namespace KivaPlatformTest;

TEST(NativeBackend, IsTheLinuxBackendWithResourcesBesideTheProgram)
{
    TemporaryDirectory program;
    program.write("Resources/tavex-scsi-access.deb", "!<arch>\n");
    std::string error;
    const auto backend = createNativeBackend(program.path(), error);
    ASSERT_TRUE(backend) << error;
    EXPECT_TRUE(dynamic_cast<LinuxBackend*>(backend.get()));
    EXPECT_GE(backend->fileSystems().systemVersion(), 0x1030u);
    EXPECT_EQ(backend->driverInstallation().installerPackagePath(), program.path() + "/Resources/tavex-scsi-access.deb");
}

TEST(NativeBackend, DriveMonitorNeverBlocksAndSaysManualCommand)
{
    TemporaryDirectory program;
    program.write("Resources/tavex-scsi-access.deb", "!<arch>\n");
    std::string error;
    const auto backend = createNativeBackend(program.path(), error);
    ASSERT_TRUE(backend) << error;
    // The path stands in single quotes so that a program folder with spaces remains one argument
    // when the command is pasted into a shell.
    EXPECT_EQ(backend->driverInstallation().manualInstallCommand(),
              "sudo apt install '" + program.path() + "/Resources/tavex-scsi-access.deb'");

    // Without a udev daemon (as in a container) the socket may still open, but no event comes:
    // asking must answer at once instead of waiting for one.
    const auto monitor = backend->createDriveMonitor();
    ASSERT_TRUE(monitor);
    const auto* linuxMonitor = dynamic_cast<LinuxDriveMonitor*>(monitor.get());
    ASSERT_TRUE(linuxMonitor);
    // Compares the two answers with each other instead of demanding a connection, so the test
    // passes whether or not the machine lets the socket open.
    EXPECT_EQ(linuxMonitor->connected(), monitor->eventDescriptor() >= 0);
    EXPECT_FALSE(monitor->drivesChanged());
    EXPECT_TRUE(monitor->watchedPaths().empty());
}

} // namespace
