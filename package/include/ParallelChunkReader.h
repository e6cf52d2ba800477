// ParallelChunkReader: delivers a stream's chunks in order, as cQCompressedStream::ReadData does,
// while the chunks after them are decoded ahead by tasks on the process's DecodePool. A caller
// whose next chunk is not ready decodes a batch itself rather than wait, so the caller and the
// pool together use every core without taking turns on one, and readers at once share the pool's
// threads rather than each starting its own. The stream's device is read by one thread at a time;
// at most a few chunks wait decoded, so memory stays flat.
// DecodeChunks is the loop every whole read of a stream goes through.
#pragma once

#include "cQCompressedStream.h"

#include <QByteArray>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

class ParallelChunkReader
{
public:
    // A worker claims this many chunks at a time, so that the threads meet once per batch rather
    // than once per chunk (waking a thread costs about as much as decoding a small chunk).
    static constexpr int kBatch = 4;
    // Chunks read ahead of the caller, per worker.
    static constexpr int kChunksAheadPerWorker = 2 * kBatch;

    // Starts decoding `stream` (attached for reading) from its current chunk with at most
    // `threads` of the pool's threads at once (0: all of them). Until the reader is destroyed,
    // the stream and its device belong to it.
    explicit ParallelChunkReader(cQCompressedStream& stream, int threads = 0);
    // Stops the reader's tasks and waits for those under way; the stream is then left after some
    // chunk at or beyond the last one delivered (Rewind it to read again).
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
    // The most of the pool's threads decoding for this reader at once.
    int GetThreadCount() const { return static_cast<int>(mBatches.size()); }

private:
    struct Slot
    {
        bool ready = false;
        cQCompressedStream::Error error = cQCompressedStream::Error::None;
        QByteArray data;
    };
    // What one worker holds between claiming chunks and storing them.
    struct Batch
    {
        int first = 0;
        int count = 0;
        QByteArray payloads[kBatch];
        quint32 lengths[kBatch] = {};
        QByteArray buffers[kBatch];
        cQCompressedStream::Error errors[kBatch] = {};
    };

    // One task on the pool: decodes a batch into `batch`, then hands itself in again while there
    // is room for another.
    void RunTask(int batch);
    // Under mMutex: tasks to hand to the pool for the room there is; each has a batch of its own.
    std::vector<int> TasksToStart();
    void Start(const std::vector<int>& batches);
    // Reads the next chunks' payloads into the batch; a task's claim (`task`) ends its wait in
    // the pool's queue. False when there is no room, the reader stops or the stream has nothing
    // more to give.
    bool ClaimBatch(Batch& batch, bool task);
    // Under mReadMutex, with the batch's slots claimed: reads their payloads.
    bool ReadBatch(Batch& batch);
    static void DecodeBatch(Batch& batch);
    void StoreBatch(Batch& batch);
    // Under mMutex: whether the caller could claim a batch instead of waiting for its chunk.
    bool CallerCanDecode() const { return !mStreamDone && !mStop && FreeSlots() >= kBatch; }
    // Under mMutex: decoded chunks waiting in order from the next one to deliver.
    int ReadyRun();
    int FreeSlots() const { return static_cast<int>(mSlots.size()) - (mClaimed - mDelivered); }
    Slot& SlotOf(int index) { return mSlots[static_cast<std::size_t>(index) % mSlots.size()]; }

    cQCompressedStream& mStream;
    std::vector<Batch> mBatches;   // one for each task that may run at once
    std::vector<int> mFreeBatches; // of the tasks not running
    // Taken in this order: mReadMutex serialises the stream, so chunks are claimed in stream
    // order; mMutex guards everything below it.
    std::mutex mReadMutex;
    std::mutex mMutex;
    std::condition_variable mIdle;  // no task is running
    std::condition_variable mReady; // chunks were decoded, or the stream ended
    // Chunk i lives in slot i % size from its claim until it is delivered.
    std::vector<Slot> mSlots;
    Batch mCallerBatch;
    int mDelivered = 0;
    int mClaimed = 0;         // chunks read from the stream so far
    int mDecoding = 0;        // chunks claimed and not yet stored
    int mRunning = 0;         // tasks handed to the pool and not yet ended
    int mQueued = 0;          // of those, tasks that have not claimed their batch yet
    bool mCallerWaits = false;
    bool mStreamDone = false; // the stream reported its end or an error: nothing more to read
    bool mStop = false;
    bool mFailed = false;
    cQCompressedStream::Error mError = cQCompressedStream::Error::None;
    cQCompressedStream::Error mReadError = cQCompressedStream::Error::None;
    bool mReadEnd = false;
};

// How a whole read of a stream through DecodeChunks ended.
struct ChunkDecoding
{
    enum class End {
        Complete, // every chunk was decoded and handed over
        Damaged,  // a chunk could not be read or decoded (error says why)
        Stopped,  // the caller's callback or stop predicate ended it
    };
    End end = End::Complete;
    int chunks = 0; // chunks handed to the callback: the index of a damaged chunk
    cQCompressedStream::Error error = cQCompressedStream::Error::None;
};

// Decodes the stream from its current chunk through a ParallelChunkReader and hands each chunk, in
// order, to `onChunk`, which returns false to stop there. `stopped`, when given, is asked before
// each chunk and once more before the end: true stops there. The reader is gone on return; the
// stream is left as ~ParallelChunkReader leaves it.
ChunkDecoding DecodeChunks(cQCompressedStream& stream, const std::function<bool(const QByteArray& chunk)>& onChunk,
                           const std::function<bool()>& stopped = {});
