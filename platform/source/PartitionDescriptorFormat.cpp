#include "PartitionDescriptorFormat.h"

#include "ByteOrder.h"
#include "DriverProtocol.h"

namespace KivaPlatform::PartitionDescriptorFormat {

static_assert(Protocol::kDescriptorSignatureOffset + 4 == kSize);

bool parse(const std::uint8_t* block, std::size_t size, PartitionDescriptor& descriptor)
{
    if (block == nullptr || size < kSize)
        return false;
    if (getLittleEndian32(block + Protocol::kDescriptorSignatureOffset) != Protocol::kDescriptorSignature)
        return false;
    descriptor.first = getLittleEndian32(block + Protocol::kDescriptorFirstOffset);
    descriptor.last = getLittleEndian32(block + Protocol::kDescriptorLastOffset);
    return true;
}

void make(const PartitionDescriptor& descriptor, std::uint8_t* block)
{
    putLittleEndian32(block + Protocol::kDescriptorFirstOffset, descriptor.first);
    putLittleEndian32(block + Protocol::kDescriptorLastOffset, descriptor.last);
    putLittleEndian32(block + Protocol::kDescriptorSignatureOffset, Protocol::kDescriptorSignature);
}

bool areaHoldsDescriptor(std::uint64_t areaBlocks, std::uint32_t blockSize)
{
    return areaBlocks > Protocol::kDescriptorBlock && blockSize >= kSize;
}

bool fitsArea(const PartitionDescriptor& descriptor, std::uint64_t areaBlocks)
{
    return descriptor.first <= descriptor.last && descriptor.last < areaBlocks;
}

} // namespace KivaPlatform::PartitionDescriptorFormat
