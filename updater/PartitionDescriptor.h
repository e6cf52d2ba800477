// The descriptor block that locates the hidden partition in the drive's vendor area (block 1),
// as the updater checks it; the format itself is PartitionDescriptorFormat's.
#pragma once

#include "PartitionDescriptorFormat.h"

#include <cstddef>
#include <cstdint>

// The descriptor block is one vendor block; a smaller block could not hold it, and a larger one
// than this is no drive of ours.
constexpr unsigned int kMinimumVendorBlockSize = KivaPlatform::PartitionDescriptorFormat::kSize;
constexpr unsigned int kMaximumVendorBlockSize = 64 * 1024;

// Whether the vendor area's block size is one such a drive has.
inline bool vendorBlockSizeSupported(unsigned int size)
{
    return size >= kMinimumVendorBlockSize && size <= kMaximumVendorBlockSize;
}

using PartitionDescriptor = KivaPlatform::PartitionDescriptor;

// Reads a descriptor block of `size` bytes (at least 512). False when the block is too short or
// does not carry the signature.
bool parsePartitionDescriptor(const unsigned char* block, std::size_t size, PartitionDescriptor& descriptor);

// Whether the partition lies within a vendor area of `areaBlocks` blocks: it must not end before
// it starts nor run past the area.
bool partitionFitsArea(const PartitionDescriptor& descriptor, std::uint64_t areaBlocks);

// Whether the partition takes any of vendor blocks 0 and 1, the drive's map (block 1 is this very
// descriptor): an image written there would destroy it.
bool partitionOverlapsMap(const PartitionDescriptor& descriptor);
