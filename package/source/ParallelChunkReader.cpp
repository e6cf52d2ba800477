// ParallelChunkReader: workers take turns reading the next chunk's payload from the stream, decode
// it outside the lock and leave it in its slot; the caller takes the slots in order.
#include "ParallelChunkReader.h"

#include <algorithm>

ParallelChunkReader::ParallelChunkReader(cQCompressedStream& stream, int threads)
    : mStream(stream)
{
    if (threads <= 0)
        threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Two chunks per worker keep every core busy while the caller writes; more would only cost
    // memory.
    mDepth = static_cast<std::size_t>(threads) * 2;
    mWorkers.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i)
        mWorkers.emplace_back(&ParallelChunkReader::Work, this);
}

ParallelChunkReader::~ParallelChunkReader()
{
    {
        std::lock_guard lock(mMutex);
        mStop = true;
    }
    mChanged.notify_all();
    for (std::thread& worker : mWorkers)
        worker.join();
}

void ParallelChunkReader::Work()
{
    QByteArray payload;
    std::unique_lock lock(mMutex);
    for (;;) {
        mChanged.wait(lock, [this] { return mStop || (!mStreamDone && mSlots.size() < mDepth); });
        if (mStop)
            return;
        // The read happens under the lock: the stream and its device serve one thread at a time.
        quint32 length = 0;
        bool end = false;
        if (!mStream.ReadPayload(payload, length, &end)) {
            mStreamDone = true;
            mReadEnd = end;
            mReadError = mStream.LastError();
            lock.unlock();
            mChanged.notify_all();
            lock.lock();
            continue;
        }
        const int index = mClaimed++;
        mSlots.emplace_back();
        lock.unlock();

        QByteArray data;
        const cQCompressedStream::Error error = cQCompressedStream::DecodePayload(payload, length, data);

        lock.lock();
        // The caller only removes delivered slots, so this chunk's slot is still there.
        Slot& slot = mSlots[static_cast<std::size_t>(index - mDelivered)];
        slot.data = std::move(data);
        slot.error = error;
        slot.ready = true;
        mChanged.notify_all();
    }
}

bool ParallelChunkReader::ReadData(QByteArray& data, bool* end)
{
    if (end)
        *end = false;
    std::unique_lock lock(mMutex);
    if (mFailed)
        return false;
    mChanged.wait(lock, [this] { return (!mSlots.empty() && mSlots.front().ready) || (mSlots.empty() && mStreamDone); });
    if (mSlots.empty()) {
        // Every chunk read has been delivered: the stream ended, or its next chunk is bad.
        if (mReadEnd) {
            if (end)
                *end = true;
            mError = cQCompressedStream::Error::None;
            return false;
        }
        mFailed = true;
        mError = mReadError;
        return false;
    }
    Slot& slot = mSlots.front();
    if (slot.error != cQCompressedStream::Error::None) {
        mFailed = true;
        mError = slot.error;
        return false;
    }
    data = std::move(slot.data);
    mSlots.pop_front();
    ++mDelivered;
    mError = cQCompressedStream::Error::None;
    lock.unlock();
    mChanged.notify_all();
    return true;
}
