/*
 * Hands parsing and the area check to the shared format code and adds the test against the drive's
 * map.
 */
#include "PartitionDescriptor.h"

#include "DriverProtocol.h"

namespace Format = KivaPlatform::PartitionDescriptorFormat;

bool parsePartitionDescriptor(const unsigned char* block, std::size_t size, PartitionDescriptor& descriptor)
{
    return Format::parse(block, size, descriptor);
}

bool partitionFitsArea(const PartitionDescriptor& descriptor, std::uint64_t areaBlocks)
{
    return Format::fitsArea(descriptor, areaBlocks);
}

bool partitionOverlapsMap(const PartitionDescriptor& descriptor)
{
    // With the descriptor in block 1, a partition starting at 1 overlaps and one starting at 2
    // does not.
    return descriptor.first <= KivaPlatform::Protocol::kDescriptorBlock;
}
