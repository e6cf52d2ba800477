// The device registry: services, their properties and their family tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KivaPlatform {

// A registry object. 0 is no object. Every handle a call hands out is retained for the caller,
// who releases it exactly once.
using RegistryHandle = std::uint32_t;

// Where a property search looks besides the object itself.
enum class SearchScope {
    Object,      // the object only
    Descendants, // the object, then its descendants depth first
    Ancestors,   // the object, then its parents up to the root
};

struct RegistryProperty
{
    enum class Kind { None, Text, Number };
    Kind kind = Kind::None;
    std::string text;       // valid when kind is Text (raw bytes as stored)
    std::int64_t number = 0; // valid when kind is Number

    bool found() const { return kind != Kind::None; }
};

class Registry
{
public:
    virtual ~Registry() = default;

    // Every service of the given class, each retained. Non-zero when the lookup itself failed.
    virtual int matchingServices(const std::string& className, std::vector<RegistryHandle>& services) = 0;

    // Whether the object is of the class or derives from it ("IOMedia", the driver's class).
    virtual bool conformsTo(RegistryHandle object, const std::string& className) = 0;

    // The first value of the property found in the scope; kind None when there is none.
    virtual RegistryProperty searchProperty(RegistryHandle object, const std::string& key, SearchScope scope) = 0;

    // Every descendant of the object, depth first, each retained.
    virtual int descendants(RegistryHandle object, std::vector<RegistryHandle>& result) = 0;

    virtual void retain(RegistryHandle object) = 0;
    virtual void release(RegistryHandle object) = 0;

    // Asks the device behind a service to be probed again.
    virtual int requestProbe(RegistryHandle service) = 0;
};

} // namespace KivaPlatform
