// The registry objects a description shows, as a real system would: per drive a USB device
// carrying the serial number, the driver's service, a block storage driver, the whole-disk
// medium and, below a partition scheme, one medium per partition.
#pragma once

#include "Registry.h"
#include "SimDescription.h"

#include <map>
#include <string>
#include <vector>

namespace KivaPlatform::Sim {

struct SimNode
{
    std::string className;
    std::string parent; // key of the parent; empty for the root
    std::vector<std::string> children;
    std::map<std::string, RegistryProperty> properties;
    int driveId = -1;
};

// Keys: "root", "usb<id>", "service<id>", "storage<id>", "whole<id>", "scheme<id>", "part<id>.<n>".
using SimTree = std::map<std::string, SimNode>;

SimTree buildRegistryTree(const SimDescription& description);

// Whether className names the class or one of its ancestors.
bool classConformsTo(const std::string& className, const std::string& ancestor);

} // namespace KivaPlatform::Sim
