// ParallelChunkWriter: compresses a stream's chunks on worker threads and appends them to the
// stream in the order they were given, so the stream's bytes do not depend on the thread count.
// Only the calling thread touches the stream; at most a few chunks wait, so memory stays flat.
#pragma once

#include "cQCompressedStream.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class ParallelChunkWriter
{
public:
    // `stream` is attached for writing; `threads` workers compress (at least 1).
    ParallelChunkWriter(cQCompressedStream& stream, int threads);
    // Stops the workers; chunks not yet written are dropped (call Finish to write them).
    ~ParallelChunkWriter();

    ParallelChunkWriter(const ParallelChunkWriter&) = delete;
    ParallelChunkWriter& operator=(const ParallelChunkWriter&) = delete;

    // Queues the next chunk (taking its bytes) and writes the chunks whose turn has come. False
    // once a chunk could not be compressed or written.
    bool WriteData(QByteArray& data);
    // Writes every queued chunk. False as WriteData.
    bool Finish();

    cQCompressedStream::Error LastError() const { return mError; }

private:
    struct Job
    {
        QByteArray data;
        QByteArray payload;
        bool claimed = false;
        bool ready = false;
        bool compressed = false;
    };

    void Work();
    // Writes the finished chunks at the front; with `wait`, waits for the front one first.
    bool WriteReady(std::unique_lock<std::mutex>& lock, bool wait);

    cQCompressedStream& mStream;
    std::vector<std::thread> mWorkers;
    std::mutex mMutex;
    std::condition_variable mWorkAvailable;
    std::condition_variable mJobDone;
    std::deque<Job> mJobs; // in stream order; the front is the next to be written
    std::size_t mUnclaimed = 0; // index in mJobs of the first job no worker has taken
    std::size_t mDepth = 0;
    bool mStop = false;
    cQCompressedStream::Error mError = cQCompressedStream::Error::None;
};
