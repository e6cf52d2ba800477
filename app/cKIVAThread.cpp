#include "cKIVAThread.h"

#include "PartitionDescriptor.h"
#include "UpdaterPackage.h"

#include "ChunkIODevice.h"
#include "ScsiCartridge.h"
#include "ScsiVendorIODevice.h"
#include "cQCompressedStream.h"
#include "cQPackage.h"

#include "DriverProtocol.h"

#include <QByteArray>

#include <vector>

using TavexIODevice::BaseIODevice;
using TavexIODevice::ChunkIODevice;
using TavexIODevice::ScsiVendorIODevice;
using TavexSDK::SmartPtr;

namespace {

// The descriptor block is one vendor block; a smaller block could not hold it.
constexpr unsigned int kMinimumVendorBlockSize = 512;

} // namespace

cKIVAThread::cKIVAThread(QObject* parent, const TavexScsiLib::spDriveInfo& drive, cQPackage& package)
    : QThread(parent),
      mResult(package.GetVersion() == -1 ? kNotEjected : kSuccess),
      mDrive(drive),
      mProgress(0),
      mPackage(&package)
{
}

cKIVAThread::~cKIVAThread() = default;

void cKIVAThread::SetMessage(const QString& message)
{
    emit signal_SetMessage(message);
}

void cKIVAThread::SetProgress(int progress)
{
    mProgress = progress;
    emit signal_SetProgress(mProgress);
}

void cKIVAThread::run()
{
    // A worker made for an item without a drive has nothing to eject or write.
    if (!mDrive) {
        mResult = kNotEjected;
        return;
    }

    SmartPtr<TavexScsiLib::ScsiCartridge> cartridge(new TavexScsiLib::ScsiCartridge(mDrive));
    if (!cartridge->Eject(TavexScsiLib::kEjectVolumes)) {
        mResult = kNotEjected;
        return;
    }

    mResult = kSuccess;
    SetProgress(0);
    if (!UpdateKIVA(UpdaterPackage::kToolPartTag, 100))
        mResult = kWriteFailed;

    // The drive goes back to its normal cartridge whatever the write gave.
    cartridge->SwapCartridge(true, false);
}

bool cKIVAThread::VerifyStream(cQCompressedStream& stream)
{
    const unsigned long long declared = stream.GetSize();
    unsigned long long total = 0;
    QByteArray chunk;
    bool end = false;
    while (stream.ReadData(chunk, &end)) {
        if (static_cast<unsigned long long>(chunk.size()) > declared - total)
            return false;
        total += static_cast<unsigned long long>(chunk.size());
    }
    return end && total == declared && stream.Rewind();
}

bool cKIVAThread::UpdateKIVA(const char* tag, int scale)
{
    const int base = mProgress;
    if (mPackage->GetFileVersion(tag) == -1)
        return true;

    cQCompressedStream stream;
    if (!mPackage->OpenFileStream(tag, stream))
        return false;

    // A damaged package is found here, before the drive is touched.
    if (!VerifyStream(stream)) {
        stream.CloseStream(false);
        return false;
    }

    SmartPtr<BaseIODevice> partition = GetPartitionIODev();
    if (!partition || !partition->openDevice()) {
        stream.CloseStream(false);
        return false;
    }

    const unsigned long long total = stream.GetSize();
    unsigned long long partitionSize = 0;
    bool result = false;
    if (partition->getSize(&partitionSize) && total <= partitionSize) {
        unsigned long long written = 0;
        QByteArray chunk;
        for (;;) {
            bool end = false;
            if (!stream.ReadData(chunk, &end)) {
                // The whole image, and nothing less, must have arrived.
                result = end && written == total;
                break;
            }
            const unsigned int length = static_cast<unsigned int>(chunk.size());
            if (length == 0)
                continue; // nothing to write, and nothing to measure progress against
            // More than the declared total would run past what was checked against the partition.
            if (length > total - written) {
                result = false;
                break;
            }
            unsigned int done = 0;
            if (!partition->writeBytes(written, length, chunk.constData(), &done) || done != length) {
                result = false;
                break;
            }
            written += length;

            // total is not 0 here: a chunk that arrived fitted within it.
            const unsigned long long step =
                (written * static_cast<unsigned long long>(static_cast<long long>(scale))) / total;
            mProgress = base + static_cast<int>(static_cast<quint32>(step));
            emit signal_SetProgress(mProgress);

            const unsigned long long percent = (written * 100) / total;
            SetMessage(tr("Updating %1 (%2%)").arg(QString::fromLatin1(tag)).arg(percent));
        }
    }

    partition->closeDevice();
    partition = SmartPtr<BaseIODevice>();
    stream.CloseStream(false);
    return result;
}

SmartPtr<BaseIODevice> cKIVAThread::GetPartitionIODev()
{
    SmartPtr<ScsiVendorIODevice> vendor(new ScsiVendorIODevice(mDrive));
    SmartPtr<BaseIODevice> result;
    if (!vendor->openDevice())
        return result;

    unsigned int blockSize = 0;
    unsigned long long blocks = 0;
    if (vendor->getBlockSize(&blockSize) && vendor->getNbBlocks(&blocks) && blockSize >= kMinimumVendorBlockSize) {
        std::vector<unsigned char> block(blockSize);
        PartitionDescriptor descriptor;
        if (vendor->readBlocks(KivaPlatform::Protocol::kDescriptorBlock, 1, block.data(), nullptr)
            && parsePartitionDescriptor(block.data(), block.size(), descriptor)
            && partitionFitsArea(descriptor, blocks)) {
            const unsigned long long count = static_cast<unsigned long long>(descriptor.last) - descriptor.first + 1;
            result = SmartPtr<BaseIODevice>(
                new ChunkIODevice(SmartPtr<BaseIODevice>(vendor), descriptor.first, count, true));
        }
    }
    // The window opens the vendor device again when it is itself opened.
    vendor->closeDevice();
    return result;
}
