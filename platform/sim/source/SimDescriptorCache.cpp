/*
 * Closes the kept descriptors on destruction; callers must not close them themselves.
 */
#include "SimDescriptorCache.h"

#include <unistd.h>

namespace KivaPlatform::Sim {

SimDescriptorCache::~SimDescriptorCache()
{
    for (const auto& [key, fd] : mDescriptors)
        ::close(fd);
}

} // namespace KivaPlatform::Sim
