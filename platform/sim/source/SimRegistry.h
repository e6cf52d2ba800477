// The registry as the simulator shows it: stable handles for the objects of the current tree,
// with the retain counts every caller must balance.
#pragma once

#include "Registry.h"
#include "SimRegistryTree.h"

#include <map>
#include <string>

namespace KivaPlatform::Sim {

class SimContext;

class SimRegistry final : public Registry
{
public:
    explicit SimRegistry(SimContext& context);

    int matchingServices(const std::string& className, std::vector<RegistryHandle>& services) override;
    bool conformsTo(RegistryHandle object, const std::string& className) override;
    RegistryProperty searchProperty(RegistryHandle object, const std::string& key, SearchScope scope) override;
    int descendants(RegistryHandle object, std::vector<RegistryHandle>& result) override;
    void retain(RegistryHandle object) override;
    void release(RegistryHandle object) override;
    int requestProbe(RegistryHandle service) override;

    // The drive behind a held handle of the driver's service, or -1 (also for a vanished drive).
    int driveOfService(RegistryHandle service);

    int outstandingHandles() const;
    int handleErrors() const { return mHandleErrors; }

private:
    // Rebuilds mTree when the description changed since it was built.
    void refreshTree();
    // The node of a held handle in the current tree, or null. Callers hold the context's mutex.
    const SimNode* node(RegistryHandle object, std::string* key = nullptr);
    RegistryHandle handOut(const std::string& key);
    void collectDepthFirst(const std::string& key, std::vector<std::string>& keys) const;

    SimContext& mContext;
    SimTree mTree;
    std::uint64_t mTreeRevision = 0; // the context's revision mTree was built from; 0: never built
    std::map<std::string, RegistryHandle> mHandles;
    std::map<RegistryHandle, std::string> mKeys;
    std::map<RegistryHandle, int> mRetains;
    int mHandleErrors = 0;
    RegistryHandle mNextHandle = 0x1001;
};

} // namespace KivaPlatform::Sim
