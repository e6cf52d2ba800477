// Platforms without a native backend yet: the programs say so instead of showing no drive.
#include "Backend.h"

namespace KivaPlatform {

std::shared_ptr<Backend> createNativeBackend(const std::string&, std::string& error)
{
    error = "this build has no access to real drives on this platform yet; use --simulator DIR";
    return nullptr;
}

} // namespace KivaPlatform
