// The descriptor block that locates the hidden partition in the drive's vendor area (block 1).
#pragma once

#include <cstddef>
#include <cstdint>

// The descriptor block is one vendor block; a smaller block could not hold it, and a larger one
// than this is no drive of ours.
constexpr unsigned int kMinimumVendorBlockSize = 512;
constexpr unsigned int kMaximumVendorBlockSize = 64 * 1024;

// Whether the vendor area's block size is one such a drive has.
inline bool vendorBlockSizeSupported(unsigned int size)
{
    return size >= kMinimumVendorBlockSize && size <= kMaximumVendorBlockSize;
}

struct PartitionDescriptor
{
    std::uint32_t first = 0; // first block, in vendor blocks
    std::uint32_t last = 0;  // last block, inclusive
};

// Reads a descriptor block of `size` bytes (at least 512). False when the block is too short or
// does not carry the signature.
bool parsePartitionDescriptor(const unsigned char* block, std::size_t size, PartitionDescriptor& descriptor);

// Whether the partition lies within a vendor area of `areaBlocks` blocks: it must not end before
// it starts nor run past the area.
bool partitionFitsArea(const PartitionDescriptor& descriptor, std::uint64_t areaBlocks);

// Whether the partition takes any of vendor blocks 0 and 1, the drive's map (block 1 is this very
// descriptor): an image written there would destroy it.
bool partitionOverlapsMap(const PartitionDescriptor& descriptor);
