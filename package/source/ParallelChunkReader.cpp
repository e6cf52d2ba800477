// ParallelChunkReader: the pool's tasks, and the caller when its chunk is late, take turns reading
// the next batch of payloads from the stream and decode them outside every lock into slots'
// recycled buffers; the caller takes the slots in order. A task is handed to the pool only when
// there is room for a batch.
#include "ParallelChunkReader.h"

#include "DecodePool.h"

#include <algorithm>
#include <utility>

ParallelChunkReader::ParallelChunkReader(cQCompressedStream& stream, int threads)
    : mStream(stream)
{
    if (threads <= 0)
        threads = DecodePool::shared().threadCount();
    // Enough to keep every core busy while the caller writes; more would only cost memory. The
    // caller's own batch takes room like a task's.
    mSlots.resize(static_cast<std::size_t>(threads + 1) * kChunksAheadPerWorker);
    mBatches.resize(static_cast<std::size_t>(threads));
    for (int i = threads - 1; i >= 0; --i)
        mFreeBatches.push_back(i);
    std::vector<int> tasks;
    {
        std::lock_guard lock(mMutex);
        tasks = TasksToStart();
    }
    Start(tasks);
}

ParallelChunkReader::~ParallelChunkReader()
{
    std::unique_lock lock(mMutex);
    mStop = true;
    mIdle.wait(lock, [this] { return mRunning == 0; });
}

std::vector<int> ParallelChunkReader::TasksToStart()
{
    std::vector<int> batches;
    while (!mFreeBatches.empty() && !mStop && !mStreamDone && FreeSlots() - mQueued * kBatch >= kBatch) {
        batches.push_back(mFreeBatches.back());
        mFreeBatches.pop_back();
        ++mRunning;
        ++mQueued;
    }
    return batches;
}

void ParallelChunkReader::Start(const std::vector<int>& batches)
{
    for (const int batch : batches)
        DecodePool::shared().submit([this, batch] { RunTask(batch); });
}

void ParallelChunkReader::RunTask(int index)
{
    Batch& batch = mBatches[static_cast<std::size_t>(index)];
    const bool claimed = ClaimBatch(batch, true);
    if (claimed) {
        DecodeBatch(batch);
        StoreBatch(batch);
    }
    std::lock_guard lock(mMutex);
    if (claimed && !mStop && !mStreamDone && FreeSlots() - mQueued * kBatch >= kBatch) {
        // Behind the other readers' tasks, so that a reader with room to spare takes no more
        // than its turn of the pool.
        ++mQueued;
        Start({index});
        return;
    }
    mFreeBatches.push_back(index);
    // Under the lock: the reader may be destroyed as soon as it is let go.
    if (--mRunning == 0)
        mIdle.notify_all();
}

bool ParallelChunkReader::ClaimBatch(Batch& batch, bool task)
{
    std::lock_guard reading(mReadMutex);
    {
        std::lock_guard lock(mMutex);
        if (task)
            --mQueued;
        if (mStop || mStreamDone || FreeSlots() < kBatch)
            return false;
        batch.first = mClaimed;
        // The slots' buffers were handed back by the caller when their last chunks were delivered.
        for (int i = 0; i < kBatch; ++i)
            std::swap(batch.buffers[i], SlotOf(mClaimed + i).data);
    }
    return ReadBatch(batch);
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
    // Tasks are started for room for a whole batch.
    const std::vector<int> tasks = FreeSlots() % kBatch == 0 ? TasksToStart() : std::vector<int>();
    lock.unlock();
    Start(tasks);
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
