// ParallelChunkReader: workers take turns reading the next chunk's payload from the stream, decode
// it outside every lock into a slot's recycled buffer; the caller takes the slots in order.
#include "ParallelChunkReader.h"

#include <algorithm>
#include <utility>

ParallelChunkReader::ParallelChunkReader(cQCompressedStream& stream, int threads)
    : mStream(stream)
{
    if (threads <= 0)
        threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Two chunks per worker keep every core busy while the caller writes; more would only cost
    // memory.
    mSlots.resize(static_cast<std::size_t>(threads) * 2);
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
    mSpace.notify_all();
    for (std::thread& worker : mWorkers)
        worker.join();
}

void ParallelChunkReader::Work()
{
    QByteArray payload;
    QByteArray buffer;
    quint32 length = 0;
    int index = 0;
    while (ClaimNext(payload, length, index, buffer)) {
        const cQCompressedStream::Error error = cQCompressedStream::DecodePayload(payload, length, buffer);
        Store(index, error, buffer);
    }
}

bool ParallelChunkReader::ClaimNext(QByteArray& payload, quint32& length, int& index, QByteArray& buffer)
{
    std::lock_guard reading(mReadMutex);
    {
        std::unique_lock lock(mMutex);
        mSpace.wait(lock, [this] {
            return mStop || mStreamDone || mClaimed - mDelivered < static_cast<int>(mSlots.size());
        });
        if (mStop || mStreamDone)
            return false;
        index = mClaimed;
        // The slot's buffer was handed back by the caller when its last chunk was delivered.
        std::swap(buffer, SlotOf(index).data);
    }
    bool end = false;
    const bool read = mStream.ReadPayload(payload, length, &end);
    std::lock_guard lock(mMutex);
    if (!read) {
        mStreamDone = true;
        mReadEnd = end;
        mReadError = mStream.LastError();
        mReady.notify_all();
        mSpace.notify_all();
        return false;
    }
    ++mClaimed;
    return true;
}

void ParallelChunkReader::Store(int index, cQCompressedStream::Error error, QByteArray& buffer)
{
    {
        std::lock_guard lock(mMutex);
        Slot& slot = SlotOf(index);
        std::swap(slot.data, buffer);
        slot.error = error;
        slot.ready = true;
        if (index != mDelivered)
            return; // the caller waits for an earlier chunk
    }
    mReady.notify_one();
}

bool ParallelChunkReader::ReadData(QByteArray& data, bool* end)
{
    if (end)
        *end = false;
    std::unique_lock lock(mMutex);
    if (mFailed)
        return false;
    mReady.wait(lock, [this] { return SlotOf(mDelivered).ready || (mStreamDone && mClaimed == mDelivered); });
    Slot& slot = SlotOf(mDelivered);
    if (!slot.ready) {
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
    if (slot.error != cQCompressedStream::Error::None) {
        mFailed = true;
        mError = slot.error;
        return false;
    }
    std::swap(data, slot.data);
    slot.ready = false;
    ++mDelivered;
    mError = cQCompressedStream::Error::None;
    lock.unlock();
    mSpace.notify_one();
    return true;
}
