#include "LinuxFixtures.h"

#include "LinuxBackend.h"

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

} // namespace
