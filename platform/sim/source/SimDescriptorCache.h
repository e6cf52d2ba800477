// File descriptors kept open by key (a drive's image, a drive's log), opened on first use and
// closed with the cache, so that a command opens nothing. Threads share it.
#pragma once

#include <map>
#include <mutex>

namespace KivaPlatform::Sim {

class SimDescriptorCache
{
public:
    SimDescriptorCache() = default;
    ~SimDescriptorCache();
    SimDescriptorCache(const SimDescriptorCache&) = delete;
    SimDescriptorCache& operator=(const SimDescriptorCache&) = delete;

    // The descriptor kept for key; else what open() returns, kept unless it is negative.
    template <typename Open>
    int get(int key, Open open)
    {
        std::lock_guard guard(mMutex);
        const auto it = mDescriptors.find(key);
        if (it != mDescriptors.end())
            return it->second;
        const int fd = open();
        if (fd >= 0)
            mDescriptors.emplace(key, fd);
        return fd;
    }

private:
    std::mutex mMutex;
    std::map<int, int> mDescriptors;
};

} // namespace KivaPlatform::Sim
