#include "PartitionDescriptor.h"

#include "DriverProtocol.h"

namespace {

std::uint32_t littleEndian32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

} // namespace

bool parsePartitionDescriptor(const unsigned char* block, std::size_t size, PartitionDescriptor& descriptor)
{
    namespace P = KivaPlatform::Protocol;
    if (block == nullptr || size < P::kDescriptorSignatureOffset + 4)
        return false;
    if (littleEndian32(block + P::kDescriptorSignatureOffset) != P::kDescriptorSignature)
        return false;
    descriptor.first = littleEndian32(block + P::kDescriptorFirstOffset);
    descriptor.last = littleEndian32(block + P::kDescriptorLastOffset);
    return true;
}

bool partitionFitsArea(const PartitionDescriptor& descriptor, std::uint64_t areaBlocks)
{
    return descriptor.first <= descriptor.last && descriptor.last < areaBlocks;
}

bool partitionOverlapsMap(const PartitionDescriptor& descriptor)
{
    return descriptor.first <= KivaPlatform::Protocol::kDescriptorBlock;
}
