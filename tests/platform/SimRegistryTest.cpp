// Discovery through the simulator's registry: the tree each drive shows, property searches in
// the three scopes, depth-first descendants and the balance of retained handles.
#include "SimulatorFixture.h"

#include "DriverProtocol.h"
#include "PlatformResult.h"

#include <gtest/gtest.h>

namespace {

using namespace KivaPlatform;
using KivaTest::SimulatorFixture;

// A missing or numeric property yields a marker that matches no expected name, so a failed
// comparison shows what went wrong.
std::string textOf(const RegistryProperty& property)
{
    return property.kind == RegistryProperty::Kind::Text ? property.text : "<not text>";
}

// Walks both drives' trees from the service outwards, to prove which properties are found above
// it, on it and below it, and that each handle received is given back.
TEST(SimRegistry, TwoDrivesShowTheirTreesInDiscoveryOrder)
{
    SimulatorFixture sim(2);
    Registry& registry = sim.backend().registry();
    std::vector<RegistryHandle> services;
    ASSERT_EQ(registry.matchingServices(Protocol::kDriverClass, services), kSuccess);
    ASSERT_EQ(services.size(), 2u);

    const char* const wholeNames[] = {"disk3", "disk4"};
    const char* const serials[] = {"KIVA100001", "KIVA100002"};
    for (std::size_t d = 0; d < 2; ++d) {
        const RegistryHandle service = services[d];
        // The service conforms to the driver class only. The media class belongs to objects below
        // it, and the loop uses that difference to pick out the disks.
        EXPECT_TRUE(registry.conformsTo(service, Protocol::kDriverClass));
        EXPECT_FALSE(registry.conformsTo(service, Protocol::kMediaClass));

        // The serial number sits on the USB device above the service, the BSD names below it.
        EXPECT_FALSE(registry.searchProperty(service, "USB Serial Number", SearchScope::Object).found());
        EXPECT_FALSE(registry.searchProperty(service, "USB Serial Number", SearchScope::Descendants).found());
        EXPECT_EQ(textOf(registry.searchProperty(service, "USB Serial Number", SearchScope::Ancestors)), serials[d]);
        EXPECT_FALSE(registry.searchProperty(service, "BSD Name", SearchScope::Object).found());
        EXPECT_FALSE(registry.searchProperty(service, "BSD Name", SearchScope::Ancestors).found());
        // A search downwards returns the first match, which is the whole disk and not one of its
        // partitions.
        EXPECT_EQ(textOf(registry.searchProperty(service, "BSD Name", SearchScope::Descendants)), wholeNames[d]);

        std::vector<RegistryHandle> below;
        // The handles of the descendants arrive retained, so the loop has to release each one
        // besides the service itself.
        ASSERT_EQ(registry.descendants(service, below), kSuccess);
        std::vector<std::string> media;
        for (RegistryHandle object : below) {
            const RegistryProperty bsd = registry.searchProperty(object, "BSD Name", SearchScope::Object);
            if (registry.conformsTo(object, Protocol::kMediaClass))
                media.push_back(textOf(bsd));
            else
                EXPECT_FALSE(bsd.found()); // a driver or scheme object in between carries no BSD name
            registry.release(object);
        }
        const std::string whole = wholeNames[d];
        // The whole disk comes before its partitions, and the partitions are in number order.
        EXPECT_EQ(media, (std::vector<std::string>{whole, whole + "s1", whole + "s2"}));
        registry.release(service);
    }
    // A nonzero count would be a handle that was kept. The second counter stays at zero as long as
    // no handle is released too often or used without being known.
    EXPECT_EQ(sim.backend().outstandingHandles(), 0);
    EXPECT_EQ(sim.backend().handleErrors(), 0);
}

// Fixes the exact order of the whole subtree, including the objects without a BSD name, which the
// test above leaves out.
TEST(SimRegistry, DescendantsAreDepthFirst)
{
    SimulatorFixture sim(1);
    Registry& registry = sim.backend().registry();
    std::vector<RegistryHandle> services;
    registry.matchingServices(Protocol::kDriverClass, services);
    ASSERT_EQ(services.size(), 1u);

    // From the whole disk: the scheme, then its partitions; searching the partition's
    // ancestors reaches the whole disk's BSD name first.
    std::vector<RegistryHandle> below;
    registry.descendants(services[0], below);
    // Zero stands for not found, and the assertion after the loop stops the test before a search
    // would start from it.
    RegistryHandle partition = 0;
    std::vector<std::string> order;
    for (RegistryHandle object : below) {
        const RegistryProperty bsd = registry.searchProperty(object, "BSD Name", SearchScope::Object);
        // A dash stands for an object without a BSD name, so its place in the order is checked
        // too.
        order.push_back(bsd.found() ? bsd.text : "-");
        if (bsd.found() && bsd.text == "disk3s2")
            partition = object;
    }
    // The first dash lies between the service and the whole disk, the second between the disk and
    // its partitions.
    EXPECT_EQ(order, (std::vector<std::string>{"-", "disk3", "-", "disk3s1", "disk3s2"}));
    ASSERT_NE(partition, 0u);
    // An ancestor search begins at the object itself, so the partition's own name is found before
    // disk3 is reached. The serial number is not on the partition, and the same search climbs past
    // the service to find it.
    EXPECT_EQ(textOf(registry.searchProperty(partition, "BSD Name", SearchScope::Ancestors)), "disk3s2");
    EXPECT_EQ(textOf(registry.searchProperty(partition, "USB Serial Number", SearchScope::Ancestors)), "KIVA100001");
    const RegistryProperty size = registry.searchProperty(partition, "Size", SearchScope::Object);
    // The kind is asserted first because the number has a meaning only for a numeric property.
    ASSERT_EQ(size.kind, RegistryProperty::Kind::Number);
    EXPECT_GT(size.number, 0);
    // The partition is one of these handles, so it is released here and needs no release of its
    // own.
    for (RegistryHandle object : below)
        registry.release(object);
    registry.release(services[0]);
    EXPECT_EQ(sim.backend().outstandingHandles(), 0);
}

// A drive can be identified by a GUID in place of a serial number, and it can have no medium. Both
// are set up at once because they concern different sides of the service.
TEST(SimRegistry, GuidInsteadOfSerialAndDriveWithoutMedia)
{
    Sim::SimDriveSetup setup;
    // A negative value shows that the number keeps its sign on the way through the registry.
    setup.guid = -5;
    setup.media = false;
    SimulatorFixture sim(1, setup);
    Registry& registry = sim.backend().registry();
    std::vector<RegistryHandle> services;
    registry.matchingServices(Protocol::kDriverClass, services);
    ASSERT_EQ(services.size(), 1u);
    EXPECT_FALSE(registry.searchProperty(services[0], "USB Serial Number", SearchScope::Ancestors).found());
    const RegistryProperty guid = registry.searchProperty(services[0], "GUID", SearchScope::Ancestors);
    ASSERT_EQ(guid.kind, RegistryProperty::Kind::Number);
    EXPECT_EQ(guid.number, -5);
    EXPECT_FALSE(registry.searchProperty(services[0], "BSD Name", SearchScope::Descendants).found());
    std::vector<RegistryHandle> below;
    // Having nothing below the service is a success with an empty list, not an error.
    EXPECT_EQ(registry.descendants(services[0], below), kSuccess);
    EXPECT_TRUE(below.empty());
    registry.release(services[0]);
}

// Follows one handle through its count: discovery holds it once, retain makes it two, and two
// releases bring it to zero.
TEST(SimRegistry, HandlesMustBeHeldToBeUsed)
{
    SimulatorFixture sim(1);
    Registry& registry = sim.backend().registry();
    std::vector<RegistryHandle> services;
    registry.matchingServices(Protocol::kDriverClass, services);
    ASSERT_EQ(services.size(), 1u);
    const RegistryHandle service = services[0];

    registry.retain(service);
    EXPECT_EQ(sim.backend().outstandingHandles(), 2);
    registry.release(service);
    registry.release(service);
    EXPECT_EQ(sim.backend().outstandingHandles(), 0);
    EXPECT_EQ(sim.backend().handleErrors(), 0);

    // Released by every holder: the handle no longer answers, and releasing again is an error.
    EXPECT_FALSE(registry.conformsTo(service, Protocol::kDriverClass));
    EXPECT_FALSE(registry.searchProperty(service, "BSD Name", SearchScope::Descendants).found());
    registry.release(service);
    EXPECT_EQ(sim.backend().handleErrors(), 1);
    // Retaining a number that was never handed out is counted as an error as well and does not
    // create a handle.
    registry.retain(0xDEAD);
    EXPECT_EQ(sim.backend().handleErrors(), 2);

    // Discovered again, the same object comes back under the same handle.
    std::vector<RegistryHandle> again;
    registry.matchingServices(Protocol::kDriverClass, again);
    ASSERT_EQ(again.size(), 1u);
    // Handles stay tied to their object, so a caller may compare them across discoveries. The new
    // discovery holds it once again, hence the release.
    EXPECT_EQ(again[0], service);
    registry.release(again[0]);
}

// A probe request is noted in the drive's log, and since the log then has one entry, discovery
// itself is not logged.
TEST(SimRegistry, ReprobeIsRecorded)
{
    SimulatorFixture sim(1);
    Registry& registry = sim.backend().registry();
    std::vector<RegistryHandle> services;
    registry.matchingServices(Protocol::kDriverClass, services);
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(registry.requestProbe(services[0]), kSuccess);
    const auto log = sim.log(0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, Sim::SimLogEntry::Kind::Probe);

    sim.change([](Sim::SimDescription& d) { d.drives[0].present = false; });
    // The handle is still held when the drive goes. Using it then reports the missing device, or
    // no conformity, and releasing it is still correct and counts no error.
    EXPECT_EQ(registry.requestProbe(services[0]), kErrorNoDevice);
    EXPECT_FALSE(registry.conformsTo(services[0], Protocol::kDriverClass));
    registry.release(services[0]);
    EXPECT_EQ(sim.backend().handleErrors(), 0);
}

// Finding no drive counts as success with an empty list, so callers must look at the list and not
// at the result alone.
TEST(SimRegistry, NoDriveNoService)
{
    SimulatorFixture sim(0);
    std::vector<RegistryHandle> services;
    EXPECT_EQ(sim.backend().registry().matchingServices(Protocol::kDriverClass, services), kSuccess);
    EXPECT_TRUE(services.empty());
}

} // namespace
