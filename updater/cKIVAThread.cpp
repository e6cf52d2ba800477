#include "cKIVAThread.h"

#include "ChunkFanout.h"
#include "DriveFailure.h"
#include "ImageReports.h"
#include "KivaDeviceList.h"
#include "PartitionDescriptor.h"
#include "PartitionWriter.h"
#include "ReadBack.h"
#include "UpdateJournal.h"
#include "UpdatePreview.h"
#include "UpdaterPackage.h"

#include "ChunkIODevice.h"
#include "ScsiCartridge.h"
#include "ScsiVendorIODevice.h"
#include "cQCompressedStream.h"
#include "cQPackage.h"

#include "Backend.h"
#include "DriverProtocol.h"
#include "SleepInhibitor.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QScopeGuard>

#include <memory>
#include <vector>

using TavexIODevice::BaseIODevice;
using TavexIODevice::ChunkIODevice;
using TavexIODevice::ScsiVendorIODevice;
using TavexSDK::SmartPtr;
using Reason = UpdateOutcome::Reason;
using PartitionState = UpdateOutcome::PartitionState;
namespace Protocol = KivaPlatform::Protocol;


// The starting mResult is only what GetResult gives until run() sets it. The package is taken by
// reference, so mPackage is not tested for null anywhere.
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

// The value is kept as well as sent, because WriteImage takes mProgress as the base its own
// progress is added to.
void cKIVAThread::SetProgress(int progress)
{
    mProgress = progress;
    emit signal_SetProgress(mProgress);
}

QString cKIVAThread::DriveName() const
{
    return KivaDeviceList::recordName(mDrive);
}

void cKIVAThread::run()
{
    // The duration comes from a monotonic timer, so a change of the system clock during the update
    // does not distort it; the clock gives only the starting time.
    QElapsedTimer timer;
    timer.start();
    const QDateTime started = QDateTime::currentDateTimeUtc();
    RunUpdate();
    // By now RunUpdate's guards have run: the mark is settled and mResult and mOutcome are
    // complete, apart from a problem with writing the history itself.
    RecordHistory(started, timer.elapsed());
}

// Claim, check the whole stream, eject, write, read back, switch the cartridge, release: a
// drive claimed elsewhere or a damaged package leaves the drive as it was.
void cKIVAThread::RunUpdate()
{
    // However this update ends, the other drives written from the same pass go on without it.
    const auto leaveFanout = qScopeGuard([this] {
        if (mFanout)
            mFanout->leave(mFanoutWriter);
    });
    mOutcome = UpdateOutcome();
    // A worker made for an item without a drive has nothing to eject or write.
    if (!mDrive) {
        mResult = kNotEjected;
        mOutcome.reason = Reason::NoDrive;
        return;
    }

    if (mSerialShared) {
        mResult = kNotEjected;
        mOutcome.reason = Reason::SerialShared;
        mOutcome.detail = QStringLiteral("another attached drive reports the same serial number %1, so the two "
                                         "cannot be told apart; attach only the drive to update")
                              .arg(DriveName());
        return;
    }

    auto backend = KivaPlatform::currentBackend();
    std::string why;
    const std::unique_ptr<KivaPlatform::DriveClaim> claim =
        backend->driveClaims().claim(KivaDeviceList::claimKey(mDrive), why);
    if (!claim) {
        mResult = kNotEjected;
        mOutcome.reason = Reason::Claimed;
        mOutcome.detail = QString::fromStdString(why);
        return;
    }
    mClaim = claim.get();
    const auto forgetClaim = qScopeGuard([this] { mClaim = nullptr; });
    const auto awake = KivaPlatform::SleepInhibitor::hold("KIVA updater", "Rewriting the tool partition of a KIVA drive");

    const char* tag = UpdaterPackage::kToolPartTag;
    const bool hasImage = mPackage->GetFileVersion(tag) != -1;
    cQCompressedStream stream;
    if (hasImage && !OpenCheckedStream(tag, stream)) {
        mResult = kWriteFailed;
        return;
    }
    const auto closeStream = qScopeGuard([&] {
        mCheckedStream = nullptr;
        if (hasImage)
            stream.CloseStream(false);
    });
    if (hasImage)
        mCheckedStream = &stream;
    // A stop asked for while the package was being checked leaves the drive as it is.
    if (mStopRequested) {
        mResult = kWriteFailed;
        mOutcome.reason = Reason::Interrupted;
        return;
    }
    if (!MarkStarted()) {
        mResult = kWriteFailed;
        return;
    }
    // The mark stays while the partition may hold part of an image: after this update, or after
    // an earlier one that this update did not get to replace.
    const auto settleMark = qScopeGuard([this] {
        if (mRecord && (mResult == kSuccess || (mOutcome.state == PartitionState::Untouched && !mMarkedBefore))) {
            QString problem;
            if (!UpdateJournal().clearMark(DriveName(), &problem))
                mOutcome.recordProblem = problem;
        }
    });

    if (hasImage && PartitionOverMapBeforeEjection()) {
        mResult = kWriteFailed;
        return;
    }

    SmartPtr<TavexScsiLib::ScsiCartridge> cartridge(new TavexScsiLib::ScsiCartridge(mDrive));
    if (!cartridge->Eject(TavexScsiLib::kEjectVolumes)) {
        mResult = kNotEjected;
        mOutcome.reason = Reason::NotEjected;
        mOutcome.detail = QString::fromStdString(backend->lastFailureText());
        return;
    }

    mResult = kSuccess;
    SetProgress(0);
    if (!UpdateKIVA(tag, 100))
        mResult = mOutcome.reason == Reason::Claimed ? kNotEjected : kWriteFailed;

    // The drive goes back to its normal cartridge whatever the write gave.
    cartridge->SwapCartridge(true, false);
}

bool cKIVAThread::OpenCheckedStream(const char* tag, cQCompressedStream& stream)
{
    if (!mPackage->OpenFileStream(tag, stream)) {
        mOutcome.reason = Reason::PackageDamaged;
        return false;
    }
    mOutcome.total = stream.GetSize();
    if (mFanout)
        return true; // checked once for every drive of the pass
    unsigned long long chunks = 0;
    if (UpdaterPackage::checkStream(stream, chunks, [this] { return mStopRequested.load(); }))
        return true;
    stream.CloseStream(false);
    if (mStopRequested) {
        mOutcome.reason = Reason::Interrupted;
        return false;
    }
    mOutcome.reason = Reason::PackageDamaged;
    mOutcome.hasPosition = true;
    mOutcome.position = chunks;
    return false;
}

bool cKIVAThread::MarkStarted()
{
    if (!mRecord)
        return true;
    QString problem;
    if (UpdateJournal().markStartedUnlessMarked({DriveName(), QString::fromStdString(mDrive->product).trimmed(),
                                                 mPackage->GetVersion(), QDateTime::currentDateTimeUtc()},
                                                mMarkedBefore, &problem))
        return true;
    mOutcome.reason = Reason::NotRecorded;
    mOutcome.detail = problem;
    return false;
}

// The descriptor is read before the volumes are ejected only when that changes nothing: with the
// drive's vendor access already on (an earlier update leaves it on). Otherwise the update reads it
// after ejecting, where the same refusal comes before any write.
bool cKIVAThread::PartitionOverMapBeforeEjection()
{
    const UpdatePreview::Finding finding = UpdatePreview::lookAtPartition(mDrive, mOutcome.total);
    if (finding.refusal != Reason::PartitionOverMap)
        return false;
    mOutcome.reason = Reason::PartitionOverMap;
    mOutcome.hasPosition = true;
    mOutcome.position = finding.firstBlock;
    return true;
}

bool cKIVAThread::UpdateKIVA(const char* tag, int scale)
{
    if (mPackage->GetFileVersion(tag) == -1)
        return true;

    // An update checks the stream before the drive is touched; called on its own, the check
    // comes here.
    if (mCheckedStream)
        return WriteImage(*mCheckedStream, tag, scale);
    cQCompressedStream stream;
    return OpenCheckedStream(tag, stream) && WriteImage(stream, tag, scale);
}

// Takes over an open stream that stands at its first chunk and closes it on every path, whether or
// not anything was written.
bool cKIVAThread::WriteImage(cQCompressedStream& stream, const char* tag, int scale)
{
    const int base = mProgress;
    mOutcome.total = stream.GetSize();
    SmartPtr<BaseIODevice> partition = GetPartitionIODev();
    if (!partition || !partition->openDevice()) {
        // An empty pointer means that GetPartitionIODev has already noted the reason; noting it
        // again could replace a precise reason with a general one.
        if (partition)
            NoteDriveFailure(Reason::VendorAccessRefused);
        partition = SmartPtr<BaseIODevice>();
        // mVendor is dropped only after NoteDriveFailure has read the drive's last answer from it
        // and after the device that works through it is gone.
        mVendor = SmartPtr<TavexScsiLib::ScsiTavexVendor>();
        stream.CloseStream(false);
        return false;
    }

    unsigned long long partitionSize = 0;
    std::string why;
    bool result = false;
    // The tests run from here to the last stop request before any byte is written, so a failure in
    // this chain leaves the partition as it was.
    if (!partition->getSize(&partitionSize)) {
        NoteDriveFailure(Reason::NoDescriptor);
    } else if (mOutcome.total > partitionSize) {
        mOutcome.reason = Reason::ImageTooLarge;
        mOutcome.detail = QStringLiteral("the image (%1 bytes) is larger than the partition (%2 bytes)")
                              .arg(mOutcome.total)
                              .arg(partitionSize);
    } else if (mClaim && !mClaim->holdForWriting(why)) {
        mOutcome.reason = Reason::Claimed;
        mOutcome.detail = QString::fromStdString(why);
    } else if (mStopRequested) {
        mOutcome.reason = Reason::Interrupted;
    } else {
        // With a scale of 100 the write gets 80 and the read-back 20. The read-back is given the
        // remainder, not a percentage of its own, so the two add up to scale despite rounding: a
        // scale of 7 splits into 6 and 1.
        const int writeScale = mVerify ? scale - scale * kVerifyShare / 100 : scale;
        QByteArray digest;
        result = WriteChunks(stream, *TavexSDK::GetImpl(partition), tag, base, writeScale, digest);
        if (result && mVerify)
            result = VerifyImage(stream, *TavexSDK::GetImpl(partition), tag, base + writeScale, scale - writeScale, digest);
    }

    partition->closeDevice();
    partition = SmartPtr<BaseIODevice>();
    mVendor = SmartPtr<TavexScsiLib::ScsiTavexVendor>();
    stream.CloseStream(false);
    return result;
}

SmartPtr<BaseIODevice> cKIVAThread::GetPartitionIODev()
{
    mVendor = SmartPtr<TavexScsiLib::ScsiTavexVendor>(new TavexScsiLib::ScsiTavexVendor(mDrive));
    SmartPtr<ScsiVendorIODevice> vendor(new ScsiVendorIODevice(mVendor));
    SmartPtr<BaseIODevice> result;
    if (!vendor->openDevice()) {
        NoteDriveFailure(Reason::VendorAccessRefused);
        return result;
    }

    unsigned int blockSize = 0;
    unsigned long long blocks = 0;
    if (!vendor->getBlockSize(&blockSize) || !vendor->getNbBlocks(&blocks) || !vendorBlockSizeSupported(blockSize)) {
        mOutcome.reason = Reason::NoDescriptor;
        mOutcome.detail = QStringLiteral("the vendor area's block size of %1 bytes is not supported").arg(blockSize);
    } else {
        std::vector<unsigned char> block(blockSize);
        PartitionDescriptor descriptor;
        if (!vendor->readBlocks(Protocol::kDescriptorBlock, 1, block.data(), nullptr)) {
            NoteDriveFailure(Reason::NoDescriptor);
        } else if (!parsePartitionDescriptor(block.data(), block.size(), descriptor)) {
            mOutcome.reason = Reason::NoDescriptor;
            mOutcome.detail = QStringLiteral("block %1 of the vendor area carries no descriptor signature")
                                  .arg(Protocol::kDescriptorBlock);
        } else if (!partitionFitsArea(descriptor, blocks)) {
            mOutcome.reason = Reason::NoDescriptor;
            mOutcome.detail = QStringLiteral("the descriptor's blocks %1 to %2 do not lie within the %3 blocks of the "
                                             "vendor area")
                                  .arg(descriptor.first)
                                  .arg(descriptor.last)
                                  .arg(blocks);
        } else if (partitionOverlapsMap(descriptor)) {
            mOutcome.reason = Reason::PartitionOverMap;
            mOutcome.hasPosition = true;
            mOutcome.position = descriptor.first;
        } else {
            const unsigned long long count = static_cast<unsigned long long>(descriptor.last) - descriptor.first + 1;
            mPartitionFirst = descriptor.first;
            mVendorBlockSize = blockSize;
            result = SmartPtr<BaseIODevice>(
                new ChunkIODevice(SmartPtr<BaseIODevice>(vendor), descriptor.first, count, true));
        }
    }
    // The window opens the vendor device again when it is itself opened.
    vendor->closeDevice();
    return result;
}

bool cKIVAThread::WriteChunks(cQCompressedStream& stream, BaseIODevice& partition, const char* tag, int base,
                              int scale, QByteArray& digest)
{
    emit signal_SetPhase(Phase::Writing);
    const ImageReports reports{[this](int progress) { SetProgress(progress); },
                               [this](const QString& text) { SetMessage(text); },
                               [this](Reason refusal) { NoteDriveFailure(refusal); }};
    PartitionWriter writer(stream, partition, {mPartitionFirst, mVendorBlockSize}, mOutcome, mStopRequested, reports);
    if (mFanout)
        writer.SetFanout(mFanout, mFanoutWriter);
    return writer.Write(tag, base, scale, digest);
}

bool cKIVAThread::VerifyImage(cQCompressedStream& stream, BaseIODevice& partition, const char* tag, int base,
                              int scale, const QByteArray& digest)
{
    emit signal_SetPhase(Phase::Checking);
    const ImageReports reports{[this](int progress) {
                                   if (progress != mProgress)
                                       SetProgress(progress);
                               },
                               [this](const QString& text) { SetMessage(text); },
                               [this](Reason refusal) { NoteDriveFailure(refusal); }};
    return ReadBack(stream, partition, mOutcome, mStopRequested, reports).Verify(tag, base, scale, digest);
}

void cKIVAThread::NoteDriveFailure(Reason refusal)
{
    if (!mVendor) {
        mOutcome.reason = refusal;
        return;
    }
    DriveFailure::classify(refusal, mVendor->LastDriverResult(), mVendor->LastStatus()).applyTo(mOutcome);
}

void cKIVAThread::RecordHistory(const QDateTime& started, qint64 durationMs)
{
    if (!mDrive || !mRecord)
        return;
    QString problem;
    if (!UpdateJournal().append(
            UpdateJournal::entryOf(DriveName(), mPackage->GetVersion(), started, mResult, mOutcome, durationMs),
            &problem))
        mOutcome.recordProblem = problem;
}
