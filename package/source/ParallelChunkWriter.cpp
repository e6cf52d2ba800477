// ParallelChunkWriter: a queue of chunks in stream order; workers compress whichever is next
// untaken, the caller writes from the front as soon as the front is compressed.
#include "ParallelChunkWriter.h"

#include <algorithm>
#include <limits>

ParallelChunkWriter::ParallelChunkWriter(cQCompressedStream& stream, int threads)
    : mStream(stream)
{
    threads = std::max(1, threads);
    // Four chunks per worker: enough that a slow chunk at the front rarely leaves a core idle.
    mDepth = static_cast<std::size_t>(threads) * 4;
    mWorkers.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i)
        mWorkers.emplace_back(&ParallelChunkWriter::Work, this);
}

ParallelChunkWriter::~ParallelChunkWriter()
{
    {
        std::lock_guard lock(mMutex);
        mStop = true;
    }
    mWorkAvailable.notify_all();
    for (std::thread& worker : mWorkers)
        worker.join();
}

void ParallelChunkWriter::Work()
{
    std::unique_lock lock(mMutex);
    for (;;) {
        mWorkAvailable.wait(lock, [this] { return mStop || mUnclaimed < mJobs.size(); });
        if (mStop)
            return;
        // Jobs are only removed from the front once ready, so this reference stays valid while
        // the job is unfinished.
        Job& job = mJobs[mUnclaimed++];
        job.claimed = true;
        lock.unlock();
        const bool compressed = cQCompressedStream::CompressPayload(job.data, job.payload);
        lock.lock();
        job.compressed = compressed;
        job.ready = true;
        mJobDone.notify_all();
    }
}

bool ParallelChunkWriter::WriteReady(std::unique_lock<std::mutex>& lock, bool wait)
{
    for (;;) {
        if (mJobs.empty())
            return true;
        if (wait)
            mJobDone.wait(lock, [this] { return mJobs.front().ready; });
        if (!mJobs.front().ready)
            return true;
        Job job = std::move(mJobs.front());
        mJobs.pop_front();
        --mUnclaimed;
        if (!job.compressed) {
            mError = cQCompressedStream::Error::CompressFailed;
            return false;
        }
        // Writing happens outside the lock so the workers keep compressing meanwhile.
        lock.unlock();
        const bool written = mStream.WritePayload(job.payload, static_cast<quint32>(job.data.size()), nullptr);
        lock.lock();
        if (!written) {
            mError = mStream.LastError();
            return false;
        }
        wait = false;
    }
}

bool ParallelChunkWriter::WriteData(QByteArray& data)
{
    if (mError != cQCompressedStream::Error::None)
        return false;
    if (data.isEmpty())
        return true;
    if (static_cast<unsigned long long>(data.size()) > std::numeric_limits<quint32>::max()) {
        mError = cQCompressedStream::Error::ChunkTooLarge;
        return false;
    }
    std::unique_lock lock(mMutex);
    // A full queue waits for its front chunk; whatever else is finished goes out too.
    if (!WriteReady(lock, mJobs.size() >= mDepth))
        return false;
    mJobs.emplace_back();
    mJobs.back().data = std::move(data);
    data = QByteArray();
    lock.unlock();
    mWorkAvailable.notify_one();
    return true;
}

bool ParallelChunkWriter::Finish()
{
    if (mError != cQCompressedStream::Error::None)
        return false;
    std::unique_lock lock(mMutex);
    while (!mJobs.empty()) {
        if (!WriteReady(lock, true))
            return false;
    }
    return true;
}
