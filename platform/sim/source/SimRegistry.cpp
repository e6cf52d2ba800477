/*
 * Answers registry queries about simulated drives out of a tree of named nodes, which is built
 * again from the context's description once its revision has moved on. Objects leave the class as
 * numeric handles: a query collects node keys, and handOut turns each into its handle and counts
 * one retain that the caller must release. A handle leads back through its key to the current
 * tree, so it outlives rebuilds. The public operations here take the context's mutex first; the
 * private helpers rely on that.
 */
#include "SimRegistry.h"

#include "DriverProtocol.h"
#include "PlatformResult.h"
#include "SimContext.h"

namespace KivaPlatform::Sim {

SimRegistry::SimRegistry(SimContext& context)
    : mContext(context)
{
}

void SimRegistry::refreshTree()
{
    const SimDescription& description = mContext.current();
    if (mTreeRevision == mContext.revision())
        return;
    mTree = buildRegistryTree(description);
    mTreeRevision = mContext.revision();
}

const SimNode* SimRegistry::node(RegistryHandle object, std::string* key)
{
    const auto retains = mRetains.find(object);
    const auto name = mKeys.find(object);
    if (retains == mRetains.end() || retains->second <= 0 || name == mKeys.end())
        return nullptr; // never handed out, or released by every holder
    refreshTree();
    const auto it = mTree.find(name->second);
    if (it == mTree.end())
        return nullptr; // the object went away with its drive
    if (key)
        *key = name->second;
    return &it->second;
}

RegistryHandle SimRegistry::handOut(const std::string& key)
{
    // A key keeps its first handle for good: the first object gets 0x1001, the next 0x1002, and a
    // drive that vanishes and returns under the same id shows its objects under their old numbers.
    auto it = mHandles.find(key);
    if (it == mHandles.end()) {
        it = mHandles.emplace(key, mNextHandle++).first;
        mKeys[it->second] = key;
    }
    ++mRetains[it->second];
    return it->second;
}

void SimRegistry::collectDepthFirst(const std::string& key, std::vector<std::string>& keys) const
{
    const auto it = mTree.find(key);
    if (it == mTree.end())
        return;
    // Each child is followed by its own subtree, and key itself is left out: from "usb1" the order
    // is service1, storage1, whole1, scheme1, part1.1, part1.2.
    for (const std::string& child : it->second.children) {
        keys.push_back(child);
        collectDepthFirst(child, keys);
    }
}

int SimRegistry::matchingServices(const std::string& className, std::vector<RegistryHandle>& services)
{
    std::lock_guard lock(mContext.mutex());
    refreshTree();
    std::vector<std::string> keys{"root"};
    collectDepthFirst("root", keys);
    for (const std::string& key : keys)
        if (classConformsTo(mTree[key].className, className))
            services.push_back(handOut(key));
    return kSuccess;
}

bool SimRegistry::conformsTo(RegistryHandle object, const std::string& className)
{
    std::lock_guard lock(mContext.mutex());
    const SimNode* found = node(object);
    return found && classConformsTo(found->className, className);
}

RegistryProperty SimRegistry::searchProperty(RegistryHandle object, const std::string& key, SearchScope scope)
{
    std::lock_guard lock(mContext.mutex());
    std::string start;
    if (!node(object, &start))
        return {};
    std::vector<std::string> order{start};
    if (scope == SearchScope::Descendants) {
        collectDepthFirst(start, order);
    } else if (scope == SearchScope::Ancestors) {
        // From "whole2" this visits storage2, service2, usb2 and root, whose empty parent ends the
        // loop; the nearest node with the key wins.
        for (std::string parent = mTree[start].parent; !parent.empty(); parent = mTree[parent].parent)
            order.push_back(parent);
    }
    for (const std::string& name : order) {
        const auto& properties = mTree[name].properties;
        const auto it = properties.find(key);
        if (it != properties.end())
            return it->second;
    }
    return {};
}

int SimRegistry::descendants(RegistryHandle object, std::vector<RegistryHandle>& result)
{
    std::lock_guard lock(mContext.mutex());
    std::string start;
    // node() also refreshes mTree, so it has to run before collectDepthFirst walks the tree.
    if (!node(object, &start))
        return kErrorNotFound;
    std::vector<std::string> keys;
    collectDepthFirst(start, keys);
    for (const std::string& key : keys)
        result.push_back(handOut(key));
    return kSuccess;
}

void SimRegistry::retain(RegistryHandle object)
{
    std::lock_guard lock(mContext.mutex());
    const auto it = mRetains.find(object);
    if (it != mRetains.end() && it->second > 0)
        ++it->second;
    else
        ++mHandleErrors; // retaining what one does not hold is as wrong as releasing it
}

void SimRegistry::release(RegistryHandle object)
{
    std::lock_guard lock(mContext.mutex());
    const auto it = mRetains.find(object);
    // The count stops at zero, so one release too many is counted as an error and cannot eat into
    // a later retain.
    if (it != mRetains.end() && it->second > 0)
        --it->second;
    else
        ++mHandleErrors;
}

int SimRegistry::requestProbe(RegistryHandle service)
{
    std::lock_guard lock(mContext.mutex());
    // driveOfService locks the mutex again, so the context's mutex must allow the thread that
    // holds it to do so.
    const int drive = driveOfService(service);
    if (drive < 0)
        return kErrorNoDevice;
    SimLogEntry entry;
    entry.kind = SimLogEntry::Kind::Probe;
    entry.detail = "re-probe requested";
    mContext.store().appendLog(drive, entry);
    return kSuccess;
}

int SimRegistry::driveOfService(RegistryHandle service)
{
    std::lock_guard lock(mContext.mutex());
    const SimNode* found = node(service);
    if (!found || !classConformsTo(found->className, Protocol::kDriverClass))
        return -1;
    return found->driveId;
}

int SimRegistry::outstandingHandles() const
{
    std::lock_guard lock(mContext.mutex());
    int total = 0;
    // Retains are summed, not handles: one handle held twice and another held once give 3.
    for (const auto& [handle, count] : mRetains)
        total += count;
    return total;
}

} // namespace KivaPlatform::Sim
