#include "PartitionWriter.h"

#include "ChunkFanout.h"

#include "BaseIODevice.h"
#include "cQCompressedStream.h"

#include <QCoreApplication>

using Reason = UpdateOutcome::Reason;
using PartitionState = UpdateOutcome::PartitionState;

PartitionWriter::PartitionWriter(cQCompressedStream& stream, TavexIODevice::BaseIODevice& partition, Place place,
                                 UpdateOutcome& outcome, const std::atomic<bool>& stop, const ImageReports& reports)
    : mStream(stream), mPartition(partition), mPlace(place), mOutcome(outcome), mStop(stop), mReports(reports)
{
}

void PartitionWriter::SetFanout(ChunkFanout* fanout, int writer)
{
    mFanout = fanout;
    mFanoutWriter = writer;
}

bool PartitionWriter::Write(const char* tag, int base, int scale, QByteArray& digest)
{
    const unsigned long long total = mOutcome.total;
    unsigned long long written = 0;
    QByteArray chunk;
    QString message;
    unsigned long long shownPercent = ~0ULL; // no percent yet
    // The next chunks are decoded on the other cores while this one is written; with other drives
    // written at the same time, each chunk is decoded once for all of them.
    if (!mFanout)
        mOwnReader.emplace(mStream);
    for (;;) {
        if (mStop) {
            mOutcome.reason = Reason::Interrupted;
            return false;
        }
        bool end = false;
        if (!ReadChunk(chunk, &end)) {
            // The whole image, and nothing less, must have arrived.
            if (!end || written != total) {
                mOutcome.reason = Reason::PackageDamaged;
                return false;
            }
            break;
        }
        const unsigned int length = static_cast<unsigned int>(chunk.size());
        if (length == 0)
            continue; // nothing to write, and nothing to measure progress against
        // More than the declared total would run past what was checked against the partition.
        if (length > total - written) {
            mOutcome.reason = Reason::PackageDamaged;
            return false;
        }
        mOutcome.state = PartitionState::Incomplete;
        unsigned int done = 0;
        if (!mPartition.writeBytes(written, length, chunk.constData(), &done) || done != length) {
            mReports.driveFailed(Reason::WriteFailed);
            CountAcknowledged(written, length);
            return false;
        }
        // Chunks of a shared pass are in the pass's digest already.
        if (mOwnReader)
            mImage.add(chunk.constData(), length);
        written += length;
        mOutcome.written = written;

        // total is not 0 here: a chunk that arrived fitted within it.
        const unsigned long long step =
            (written * static_cast<unsigned long long>(static_cast<long long>(scale))) / total;
        mReports.progress(base + static_cast<int>(static_cast<quint32>(step)));

        // The text changes only with the percent, so it is made only then.
        const unsigned long long percent = (written * 100) / total;
        if (percent != shownPercent) {
            message = QCoreApplication::translate("cKIVAThread", "Updating %1 (%2%)")
                          .arg(QString::fromLatin1(tag))
                          .arg(percent);
            shownPercent = percent;
        }
        mReports.message(message);
    }
    mOutcome.state = PartitionState::Complete;
    digest = mOwnReader ? mImage.value() : mFanout->digest();
    return true;
}

bool PartitionWriter::ReadChunk(QByteArray& data, bool* end)
{
    if (!mOwnReader) {
        bool detached = false;
        if (mFanout->next(mFanoutWriter, data, end, &detached)) {
            ++mChunksTaken;
            return true;
        }
        if (!detached)
            return false;
        // This drive fell a whole window behind the others: it goes on from its next chunk
        // with a decoding pass of its own, holding none of them back.
        if (!SkipChunks(mStream, mChunksTaken)) {
            *end = false;
            return false;
        }
        mImage = mFanout->digestTaken(mFanoutWriter);
        mOwnReader.emplace(mStream);
    }
    return mOwnReader->ReadData(data, end);
}

bool PartitionWriter::SkipChunks(cQCompressedStream& stream, unsigned long long count)
{
    QByteArray payload;
    quint32 length = 0;
    bool end = false;
    for (unsigned long long i = 0; i < count; ++i) {
        if (!stream.ReadPayload(payload, length, &end))
            return false;
    }
    return true;
}

void PartitionWriter::CountAcknowledged(unsigned long long written, unsigned int length)
{
    if (!mOutcome.hasPosition || mPlace.blockSize == 0 || mOutcome.position < mPlace.firstBlock)
        return;
    const unsigned long long failedAt = (mOutcome.position - mPlace.firstBlock) * mPlace.blockSize;
    if (failedAt > written && failedAt < written + length)
        mOutcome.written = failedAt;
}
