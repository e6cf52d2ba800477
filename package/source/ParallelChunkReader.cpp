// ParallelChunkReader: workers, and the caller when its chunk is late, take turns reading the
// next batch of payloads from the stream and decode them outside every lock into slots' recycled
// buffers; the caller takes the slots in order. A thread is woken only when there is a batch's
// worth of work or room for it.
#include "ParallelChunkReader.h"

#include <algorithm>
#include <utility>

ParallelChunkReader::ParallelChunkReader(cQCompressedStream& stream, int threads)
    : mStream(stream)
{
    if (threads <= 0)
        threads = static_cast<int>(std::max(2u, std::thread::hardware_concurrency())) - 1;
    // Enough to keep every core busy while the caller writes; more would only cost memory. The
    // caller's own batch takes room like a worker's.
    mSlots.resize(static_cast<std::size_t>(threads + 1) * kChunksAheadPerWorker);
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
    Batch batch;
    while (ClaimBatch(batch, true)) {
        DecodeBatch(batch);
        StoreBatch(batch);
    }
}

bool ParallelChunkReader::ClaimBatch(Batch& batch, bool wait)
{
    for (;;) {
        if (wait) {
            // Not under mReadMutex: the caller may claim a batch meanwhile.
            std::unique_lock lock(mMutex);
            mSpace.wait(lock, [this] { return mStop || mStreamDone || FreeSlots() >= kBatch; });
        }
        std::lock_guard reading(mReadMutex);
        {
            std::lock_guard lock(mMutex);
            if (mStop || mStreamDone)
                return false;
            if (FreeSlots() < kBatch) {
                if (wait)
                    continue; // another thread took the room
                return false;
            }
            batch.first = mClaimed;
            // The slots' buffers were handed back by the caller when their last chunks were delivered.
            for (int i = 0; i < kBatch; ++i)
                std::swap(batch.buffers[i], SlotOf(mClaimed + i).data);
        }
        return ReadBatch(batch);
    }
}

bool ParallelChunkReader::ReadBatch(Batch& batch)
{
    int count = 0;
    bool read = true;
    bool end = false;
    while (count < kBatch && (read = mStream.ReadPayload(batch.payloads[count], batch.lengths[count], &end)))
        ++count;
    std::lock_guard lock(mMutex);
    batch.count = count;
    mClaimed += count;
    mDecoding += count;
    if (!read) {
        mStreamDone = true;
        mReadEnd = end;
        mReadError = mStream.LastError();
        mReady.notify_all();
        mSpace.notify_all();
    }
    return count > 0;
}

void ParallelChunkReader::DecodeBatch(Batch& batch)
{
    for (int i = 0; i < batch.count; ++i)
        batch.errors[i] = cQCompressedStream::DecodePayload(batch.payloads[i], batch.lengths[i], batch.buffers[i]);
}

void ParallelChunkReader::StoreBatch(Batch& batch)
{
    bool wake = false;
    {
        std::lock_guard lock(mMutex);
        for (int i = 0; i < batch.count; ++i) {
            Slot& slot = SlotOf(batch.first + i);
            std::swap(slot.data, batch.buffers[i]);
            slot.error = batch.errors[i];
            slot.ready = true;
        }
        mDecoding -= batch.count;
        // A waiting caller is woken for half the ring, or when no more is on its way.
        wake = mCallerWaits
            && (mDecoding == 0 || mStreamDone || ReadyRun() >= static_cast<int>(mSlots.size()) / 2);
    }
    if (wake)
        mReady.notify_one();
}

int ParallelChunkReader::ReadyRun()
{
    int run = 0;
    while (mDelivered + run < mClaimed && SlotOf(mDelivered + run).ready)
        ++run;
    return run;
}

bool ParallelChunkReader::ReadData(QByteArray& data, bool* end)
{
    if (end)
        *end = false;
    std::unique_lock lock(mMutex);
    if (mFailed)
        return false;
    const auto arrived = [this] { return SlotOf(mDelivered).ready || (mStreamDone && mClaimed == mDelivered); };
    while (!arrived()) {
        if (CallerCanDecode()) {
            lock.unlock();
            if (ClaimBatch(mCallerBatch, false)) {
                DecodeBatch(mCallerBatch);
                StoreBatch(mCallerBatch);
            }
            lock.lock();
            continue;
        }
        // Only the caller makes room, so there is none until the chunk arrives.
        mCallerWaits = true;
        mReady.wait(lock, arrived);
        mCallerWaits = false;
    }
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
    // Workers wait for room for a whole batch.
    const bool room = FreeSlots() % kBatch == 0;
    lock.unlock();
    if (room)
        mSpace.notify_one();
    return true;
}

ChunkDecoding DecodeChunks(cQCompressedStream& stream, const std::function<bool(const QByteArray& chunk)>& onChunk,
                           const std::function<bool()>& stopped)
{
    ChunkDecoding decoding;
    ParallelChunkReader reader(stream);
    QByteArray chunk;
    bool end = false;
    for (;;) {
        if (stopped && stopped()) {
            decoding.end = ChunkDecoding::End::Stopped;
            break;
        }
        if (!reader.ReadData(chunk, &end)) {
            decoding.end = end ? ChunkDecoding::End::Complete : ChunkDecoding::End::Damaged;
            decoding.error = reader.LastError();
            break;
        }
        if (!onChunk(chunk)) {
            decoding.end = ChunkDecoding::End::Stopped;
            break;
        }
    }
    decoding.chunks = reader.GetLastChunk() + 1;
    return decoding;
}
