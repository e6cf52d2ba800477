// ParallelChunkReader: delivers a stream's chunks in order, as cQCompressedStream::ReadData does,
// while the chunks after them are decoded ahead on worker threads. The stream's device is read
// by one thread at a time; at most a few chunks wait decoded, so memory stays flat.
#pragma once

#include "cQCompressedStream.h"

#include <QByteArray>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class ParallelChunkReader
{
public:
    // Starts decoding `stream` (attached for reading) from its current chunk on `threads` workers
    // (0: one per core). Until the reader is destroyed, the stream and its device belong to it.
    explicit ParallelChunkReader(cQCompressedStream& stream, int threads = 0);
    // Stops the workers and waits for them; the stream is then left after some chunk at or
    // beyond the last one delivered (Rewind it to read again).
    ~ParallelChunkReader();

    ParallelChunkReader(const ParallelChunkReader&) = delete;
    ParallelChunkReader& operator=(const ParallelChunkReader&) = delete;

    // The next chunk, decompressed. False with *end true after the last chunk; false with *end
    // false when the chunk could not be read or decoded (LastError says why), and from then on.
    // The buffer `data` held before is taken back and reused for a later chunk.
    bool ReadData(QByteArray& data, bool* end);

    cQCompressedStream::Error LastError() const { return mError; }
    // Index of the last chunk delivered, -1 before the first.
    int GetLastChunk() const { return mDelivered - 1; }
    int GetThreadCount() const { return static_cast<int>(mWorkers.size()); }

private:
    struct Slot
    {
        bool ready = false;
        cQCompressedStream::Error error = cQCompressedStream::Error::None;
        QByteArray data;
    };

    void Work();
    // Under mReadMutex: waits for a free slot and reads the next chunk's payload into it.
    // False when the reader stops or the stream has nothing more to give.
    bool ClaimNext(QByteArray& payload, quint32& length, int& index, QByteArray& buffer);
    void Store(int index, cQCompressedStream::Error error, QByteArray& buffer);
    Slot& SlotOf(int index) { return mSlots[static_cast<std::size_t>(index) % mSlots.size()]; }

    cQCompressedStream& mStream;
    std::vector<std::thread> mWorkers;
    // Taken in this order: mReadMutex serialises the stream, so chunks are claimed in stream
    // order; mMutex guards everything below it.
    std::mutex mReadMutex;
    std::mutex mMutex;
    std::condition_variable mSpace; // a slot was freed, or the reader stops
    std::condition_variable mReady; // a chunk was decoded, or the stream ended
    // Chunk i lives in slot i % size from its claim until it is delivered.
    std::vector<Slot> mSlots;
    int mDelivered = 0;
    int mClaimed = 0;         // chunks read from the stream so far
    bool mStreamDone = false; // the stream reported its end or an error: nothing more to read
    bool mStop = false;
    bool mFailed = false;
    cQCompressedStream::Error mError = cQCompressedStream::Error::None;
    cQCompressedStream::Error mReadError = cQCompressedStream::Error::None;
    bool mReadEnd = false;
};
