// Writes the image's chunks onto the hidden partition in order and takes the digest the read-back
// compares. The chunks come from a decoding pass of its own, or from a fanout shared with the
// other drives of the pass; a drive detached from the fanout goes on with a pass of its own.
#pragma once

#include "ImageDigest.h"
#include "ImageReports.h"
#include "ParallelChunkReader.h"
#include "UpdateOutcome.h"

#include <QByteArray>

#include <atomic>
#include <optional>

class ChunkFanout;
class cQCompressedStream;

namespace TavexIODevice {
class BaseIODevice;
}

class PartitionWriter
{
public:
    // Where the partition lies in the vendor area.
    struct Place
    {
        unsigned long long firstBlock = 0; // the partition's first vendor block
        unsigned int blockSize = 0;        // of the vendor area; 0 when unknown
    };

    // `stream` is checked and at its first chunk; outcome.total is its size, which fits the
    // partition. The writer fills outcome (state, bytes written, reason) as it goes and stops
    // after the chunk being written once `stop` is set.
    PartitionWriter(cQCompressedStream& stream, TavexIODevice::BaseIODevice& partition, Place place,
                    UpdateOutcome& outcome, const std::atomic<bool>& stop, const ImageReports& reports);

    // Takes the chunks `fanout` hands to `writer` instead of decoding them; the stream then gives
    // only the chunks after the ones taken, when the drive falls too far behind the others.
    void SetFanout(ChunkFanout* fanout, int writer);

    // Writes the whole image, moving the progress from base up by scale. True with the digest of
    // the image when the drive took all of it.
    bool Write(const char* tag, int base, int scale, QByteArray& digest);

private:
    // The next chunk, as ParallelChunkReader::ReadData gives it.
    bool ReadChunk(QByteArray& data, bool* end);
    // Moves the stream past its next `count` chunks without decoding them.
    static bool SkipChunks(cQCompressedStream& stream, unsigned long long count);
    // The bytes of the image the drive took when a write failed inside the chunk at `written`:
    // the blocks before the one it reported failing.
    void CountAcknowledged(unsigned long long written, unsigned int length);

    cQCompressedStream& mStream;
    TavexIODevice::BaseIODevice& mPartition;
    const Place mPlace;
    UpdateOutcome& mOutcome;
    const std::atomic<bool>& mStop;
    const ImageReports& mReports;
    ChunkFanout* mFanout = nullptr;
    int mFanoutWriter = 0;
    std::optional<ParallelChunkReader> mOwnReader;
    unsigned long long mChunksTaken = 0; // from the fanout
    ImageDigest mImage;                  // of the chunks decoded by the writer's own pass
};
