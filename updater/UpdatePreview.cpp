#include "UpdatePreview.h"

#include "PartitionDescriptor.h"

#include "ScsiNames.h"
#include "ScsiTavexVendor.h"

#include "DriverProtocol.h"

#include <vector>

namespace UpdatePreview {
namespace {

using Reason = UpdateOutcome::Reason;
namespace Protocol = KivaPlatform::Protocol;

QString lastAnswer(const TavexScsiLib::ScsiGeneric& scsi)
{
    const TavexScsiLib::_ScsiStatus& status = scsi.LastStatus();
    return QString::fromStdString(KivaPlatform::Scsi::describeStatus(status.status, status.sense));
}

// The partition's size from the descriptor, read with vendor access already on.
bool readPartitionSize(TavexScsiLib::ScsiTavexVendor& vendor, Finding& finding)
{
    std::uint64_t blocks = 0;
    unsigned int blockSize = 0;
    if (!vendor.CapacityV(blocks, blockSize) || !vendorBlockSizeSupported(blockSize))
        return false;
    std::vector<unsigned char> block(blockSize);
    PartitionDescriptor descriptor;
    if (!vendor.ReadV(Protocol::kDescriptorBlock, 1, block.data(), blockSize)
        || !parsePartitionDescriptor(block.data(), block.size(), descriptor) || !partitionFitsArea(descriptor, blocks)) {
        finding.refusal = Reason::NoDescriptor;
        return true;
    }
    if (partitionOverlapsMap(descriptor)) {
        finding.refusal = Reason::PartitionOverMap;
        finding.firstBlock = descriptor.first;
        return true;
    }
    finding.partitionSize = (std::uint64_t(descriptor.last) - descriptor.first + 1) * blockSize;
    return true;
}

} // namespace

Finding look(const TavexScsiLib::spDriveInfo& drive, std::uint64_t imageSize)
{
    Finding finding;
    TavexScsiLib::ScsiTavexVendor vendor(drive);
    bool ready = false;
    if (!vendor.TestUnitReady(ready)) {
        finding.refusal = Reason::DriveGone;
        return finding;
    }
    if (!ready) {
        finding.refusal = Reason::DriveNotReady;
        finding.detail = lastAnswer(vendor);
        return finding;
    }
    finding = lookAtPartition(drive, imageSize);
    if (finding.partitionSize == 0 && finding.refusal == Reason::None)
        finding.notChecked << QStringLiteral("whether the image fits the tool partition (its size can be read only "
                                             "with vendor access, which an update switches on after ejecting)");
    finding.notChecked << QStringLiteral("whether the drive's volumes can be ejected (only ejecting them tells)");
    return finding;
}

Finding lookAtPartition(const TavexScsiLib::spDriveInfo& drive, std::uint64_t imageSize)
{
    Finding finding;
    TavexScsiLib::ScsiTavexVendor vendor(drive);
    bool vendorAccess = false;
    if (!vendor.IsRawEnabled(vendorAccess) || !vendorAccess)
        return finding;
    vendor.EnableRaw(true, true); // known to be on: no command is sent
    if (readPartitionSize(vendor, finding) && finding.refusal == Reason::None && imageSize > finding.partitionSize) {
        finding.refusal = Reason::ImageTooLarge;
        finding.detail = QStringLiteral("the image (%1 bytes) is larger than the partition (%2 bytes)")
                             .arg(imageSize)
                             .arg(finding.partitionSize);
    }
    return finding;
}

} // namespace UpdatePreview
