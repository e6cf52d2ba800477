// The vendor area's descriptor block from bytes; the first 8 bytes give the area's size.
#include "PartitionDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t areaBlocks = 0;
    if (size >= sizeof areaBlocks) {
        std::memcpy(&areaBlocks, data, sizeof areaBlocks);
        data += sizeof areaBlocks;
        size -= sizeof areaBlocks;
    }
    PartitionDescriptor descriptor;
    if (parsePartitionDescriptor(size == 0 ? nullptr : data, size, descriptor))
        partitionFitsArea(descriptor, areaBlocks);
    return 0;
}
