/*
 * Digests the partition's bytes piece by piece up to the image's total and compares the result
 * with the digest of the written image. The package's stream is not needed for that: only after a
 * difference is it rewound and decoded again, to find where the stored bytes first depart from it.
 * Failures leave their reason in the shared outcome, which the caller reads after a false return.
 */
#include "ReadBack.h"

#include "ImageDigest.h"

#include "BaseIODevice.h"
#include "cQCompressedStream.h"

#include <QCoreApplication>

#include <algorithm>
#include <vector>

using Reason = UpdateOutcome::Reason;
using PartitionState = UpdateOutcome::PartitionState;

namespace {

// Reading back goes in pieces of this many bytes.
constexpr unsigned int kReadBackPiece = 1024 * 1024;

QString verifyingText(const char* tag, unsigned long long percent)
{
    return QCoreApplication::translate("cKIVAThread", "Verifying %1 (%2%)").arg(QString::fromLatin1(tag)).arg(percent);
}

} // namespace

ReadBack::ReadBack(cQCompressedStream& stream, TavexIODevice::BaseIODevice& partition, UpdateOutcome& outcome,
                   const std::atomic<bool>& stop, const ImageReports& reports)
    : mStream(stream), mPartition(partition), mOutcome(outcome), mStop(stop), mReports(reports)
{
}

bool ReadBack::Verify(const char* tag, int base, int scale, const QByteArray& digest)
{
    const unsigned long long total = mOutcome.total;
    // Never larger than the image: 2.5 MiB is read as 1, 1 and 0.5 MiB. With a total of 0 the loop
    // is skipped and the digest of no bytes is compared.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min<unsigned long long>(kReadBackPiece, total)));
    ImageDigest stored;
    unsigned long long offset = 0;
    // Said before the first piece arrives, which on a slow drive takes a while.
    if (total > 0)
        mReports.message(verifyingText(tag, 0));
    while (offset < total) {
        if (mStop) {
            mOutcome.reason = Reason::Interrupted;
            return false;
        }
        const unsigned int length = static_cast<unsigned int>(std::min<unsigned long long>(kReadBackPiece, total - offset));
        unsigned int done = 0;
        if (!mPartition.readBytes(offset, length, buffer.data(), &done) || done != length) {
            mReports.driveFailed(Reason::ReadBackFailed);
            return false;
        }
        stored.add(buffer.data(), length);
        offset += length;

        // Rounded down: with base 50 and scale 50, 1 MiB of 4 gives 50 + 12 = 62. The loop runs
        // only while offset is below total, so total is not 0 here.
        mReports.progress(base + static_cast<int>((offset * static_cast<unsigned long long>(scale)) / total));
        mReports.message(verifyingText(tag, (offset * 100) / total));
    }
    if (stored.value() != digest) {
        mOutcome.reason = Reason::VerifyMismatch;
        // Takes back the Complete state set after the write. The count of written bytes stays,
        // which lets the advice tell a full but wrong write from one cut short.
        mOutcome.state = PartitionState::Incomplete;
        LocateMismatch();
        return false;
    }
    mOutcome.verified = true;
    return true;
}

// Finds the first byte that reads back differently, chunk by chunk, so that memory stays flat.
void ReadBack::LocateMismatch()
{
    // The position is an extra: if the rewind, the decoding or a read fails, the mismatch still
    // stands, only without a position.
    if (!mStream.Rewind())
        return;
    QByteArray chunk;
    std::vector<unsigned char> stored;
    unsigned long long offset = 0;
    bool end = false;
    while (mStream.ReadData(chunk, &end)) {
        const unsigned int length = static_cast<unsigned int>(chunk.size());
        stored.resize(length);
        unsigned int done = 0;
        if (length > 0 && (!mPartition.readBytes(offset, length, stored.data(), &done) || done != length))
            return;
        const auto* image = reinterpret_cast<const unsigned char*>(chunk.constData());
        const auto difference = std::mismatch(image, image + length, stored.data());
        if (difference.first != image + length) {
            // The position counts bytes from the image's start: a difference at index 10 of the
            // chunk at offset 1048576 gives 1048586.
            mOutcome.hasPosition = true;
            mOutcome.position = offset + static_cast<unsigned long long>(difference.first - image);
            return;
        }
        offset += length;
    }
}
