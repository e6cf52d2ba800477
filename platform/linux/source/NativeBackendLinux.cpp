// On Linux the programs talk to real drives through the Linux backend.
#include "LinuxBackend.h"

#include <filesystem>

namespace KivaPlatform {

std::shared_ptr<Backend> createNativeBackend(const std::string& applicationDir, std::string& error)
{
    auto paths = LinuxBackendPaths::forApplication(applicationDir);
    std::error_code missing;
    if (!std::filesystem::is_directory(paths.sysfsRoot + "/class", missing)) {
        error = "cannot look for drives: sysfs is not mounted on " + paths.sysfsRoot;
        return nullptr;
    }
    return std::make_shared<LinuxBackend>(std::move(paths));
}

} // namespace KivaPlatform
