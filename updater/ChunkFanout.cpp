/*
 * Hands one decoded stream to several writers, with the writers themselves doing the decoding. A
 * writer in next() that has used up the queued chunks takes on the decoding: it sets mDecoding,
 * drops the mutex for the slow read, then queues the result and wakes the others. Positions are
 * chunk numbers counted from the start of the stream, so position - mFirst is the place in the
 * queue. Each change of a position is followed by DropTaken(), which keeps the front of the queue
 * at the slowest writer's next chunk.
 */
#include "ChunkFanout.h"

#include <algorithm>
#include <limits>

ChunkFanout::ChunkFanout(cQCompressedStream& stream, int writers, int window)
    : mReader(stream),
      mWindow(std::max(1, window)),
      mPositions(static_cast<std::size_t>(std::max(0, writers)), 0),
      mDetached(mPositions.size(), 0),
      mTaken(mPositions.size())
{
}

long long ChunkFanout::Slowest() const
{
    // Stays at the maximum when no writer is reading any more, so DropTaken() then empties the
    // queue.
    long long slowest = std::numeric_limits<long long>::max();
    for (const long long position : mPositions) {
        if (position >= 0)
            slowest = std::min(slowest, position);
    }
    return slowest;
}

void ChunkFanout::DropTaken()
{
    const long long slowest = Slowest();
    while (!mChunks.empty() && mFirst < slowest) {
        // Its buffer is decoded into again, rather than memory taken afresh for every chunk.
        if (static_cast<int>(mSpare.size()) <= mWindow)
            mSpare.push_back(std::move(mChunks.front().chunk));
        mChunks.pop_front();
        ++mFirst;
    }
}

// Writers tied for last go together. With a window of 4, one writer at chunk 4 and two at chunk 0,
// both of the latter are detached and chunks 0 to 3 are let go.
void ChunkFanout::DetachSlowest()
{
    const long long slowest = Slowest();
    for (std::size_t writer = 0; writer < mPositions.size(); ++writer) {
        if (mPositions[writer] == slowest) {
            // Must be copied before DropTaken() discards the chunk that carries it.
            mTaken[writer] = mChunks[static_cast<std::size_t>(slowest - mFirst)].before;
            mPositions[writer] = -1;
            mDetached[writer] = 1;
        }
    }
    DropTaken();
    mChanged.notify_all();
}

bool ChunkFanout::next(int writer, QByteArray& chunk, bool* end, bool* detached)
{
    std::unique_lock lock(mMutex);
    const std::size_t index = static_cast<std::size_t>(writer);
    long long& position = mPositions.at(index);
    *detached = false;
    for (;;) {
        // Tested before the position, because a detached writer's position is -1 and would give a
        // negative index below.
        if (mDetached.at(index)) {
            *detached = true;
            *end = false;
            return false;
        }
        const long long decoded = mFirst + static_cast<long long>(mChunks.size());
        if (position < decoded) {
            chunk = mChunks[static_cast<std::size_t>(position - mFirst)].chunk;
            ++position;
            // Nobody waits for this: writers wait only for a chunk being decoded.
            DropTaken();
            return true;
        }
        // Reached only once the queued chunks are used up, so a slower writer still gets every
        // good chunk before it hears of the end or the failure.
        if (mEnded) {
            *end = !mFailed;
            return false;
        }
        // The next chunk is decoded by this writer, unless another one is at it; writers a whole
        // window behind are first sent on their own way.
        if (!mDecoding) {
            if (decoded - Slowest() < mWindow)
                break;
            DetachSlowest();
            continue;
        }
        mChanged.wait(lock);
    }
    mDecoding = true;
    QByteArray decoded;
    if (!mSpare.empty()) {
        decoded = std::move(mSpare.back());
        mSpare.pop_back();
    }
    lock.unlock();
    bool streamEnd = false;
    const bool read = mReader.ReadData(decoded, &streamEnd);
    // Copied before the new chunk is added, so that a writer detached at this chunk can resume
    // from exactly what it took.
    ImageDigest before = mDigest;
    if (read)
        mDigest.add(decoded.constData(), static_cast<std::size_t>(decoded.size()));
    lock.lock();
    mDecoding = false;
    if (read) {
        mChunks.push_back({decoded, std::move(before)});
        chunk = decoded;
        ++position;
        DropTaken();
    } else {
        mEnded = true;
        mFailed = !streamEnd;
        *end = streamEnd;
    }
    mChanged.notify_all();
    return read;
}

void ChunkFanout::leave(int writer)
{
    std::lock_guard lock(mMutex);
    mPositions.at(static_cast<std::size_t>(writer)) = -1;
    DropTaken();
    mChanged.notify_all();
}

QByteArray ChunkFanout::digest() const
{
    std::lock_guard lock(mMutex);
    return mDigest.value();
}

ImageDigest ChunkFanout::digestTaken(int writer) const
{
    std::lock_guard lock(mMutex);
    return mTaken.at(static_cast<std::size_t>(writer));
}

int ChunkFanout::heldChunks() const
{
    std::lock_guard lock(mMutex);
    return static_cast<int>(mChunks.size());
}
