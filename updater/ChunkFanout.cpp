/*
 * Decodes one compressed stream once and hands its chunks to several writers, each at its own
 * position. The writers do the decoding themselves: one that has used up the held chunks decodes
 * the next, while others at the same point wait for it. mChunks holds the chunks from number
 * mFirst on, and a chunk is dropped once every active writer has taken it. When the window is
 * full, the writer in front waits for the slowest ones, or detaches them if their measured pace is
 * clearly lower. The mutex guards this shared state but is released while decoding.
 */
#include "ChunkFanout.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {
// Buffers of taken chunks kept to decode into again.
constexpr int kMaxSpare = 64;
} // namespace

ChunkFanout::ChunkFanout(cQCompressedStream& stream, int writers, int window, Clock clock)
    : mClock(std::move(clock)),
      mReader(stream),
      mWindow(std::max(1, window)),
      mPositions(static_cast<std::size_t>(std::max(0, writers)), 0),
      mDetached(mPositions.size(), 0),
      mPaces(mPositions.size()),
      mHeld(mPositions.size(), 0),
      mTaken(mPositions.size())
{
    // A writer that never takes a chunk is judged from the start.
    for (std::deque<PaceNote>& pace : mPaces)
        pace.push_back({0, 0});
}

double ChunkFanout::Now(std::size_t writer) const
{
    if (mClock)
        return mClock(static_cast<int>(writer));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
}

// Keeps the front note as the recent past to measure from: an older one is dropped only when the
// next is itself at least kSpan old. At least one note always remains, which Pace and
// SlowestIsSlower rely on.
void ChunkFanout::NotePace(std::size_t writer)
{
    // A note every 16 chunks: the clock is read once a megabyte, not once a chunk.
    constexpr long long kNoteEvery = 16;
    std::deque<PaceNote>& pace = mPaces[writer];
    const long long position = mPositions[writer];
    if (position - pace.back().position < kNoteEvery)
        return;
    const double now = Now(writer);
    pace.push_back({now, position, mHeld[writer]});
    while (pace.size() > 2 && now - pace[1].time >= kSpan)
        pace.pop_front();
}

// Chunks per second since the front note, or -1 while that note is younger than kSpan. With 48
// chunks in 3 seconds, 1 of them spent held up, the pace is 48 / 2 = 24.
double ChunkFanout::Pace(std::size_t writer) const
{
    const double now = Now(writer);
    const PaceNote& note = mPaces[writer].front();
    if (now - note.time < kSpan)
        return -1;
    // Waiting for a slower writer is not this one's pace.
    const double busy = std::max(1e-3, now - note.time - (mHeld[writer] - note.held));
    return static_cast<double>(std::max(0LL, mPositions[writer]) - note.position) / busy;
}

// True only if every writer at the slowest position is below kSlower times the caller's pace.
// Otherwise wait says how long to hold off before asking again.
bool ChunkFanout::SlowestIsSlower(int writer, double* wait)
{
    const std::size_t fastest = static_cast<std::size_t>(writer);
    const double now = Now(fastest);
    const PaceNote& note = mPaces[fastest].front();
    const double fastBusy = std::max(1e-3, now - note.time - (mHeld[fastest] - note.held));
    const double fastPace = static_cast<double>(mPositions[fastest] - note.position) / fastBusy;
    const long long slowest = Slowest();
    *wait = kSpan / 4;
    for (std::size_t other = 0; other < mPositions.size(); ++other) {
        if (mPositions[other] != slowest)
            continue;
        const double pace = Pace(other);
        // Too little history to judge this writer: nobody is detached yet, and the wait is cut to
        // the moment its history reaches kSpan.
        if (pace < 0) {
            *wait = std::min(*wait, kSpan - (Now(other) - mPaces[other].front().time));
            return false;
        }
        if (pace >= kSlower * fastPace)
            return false;
    }
    return true;
}

// Writers that left or were detached stand at -1 and are passed over. With none active the result
// is the largest number, which lets DropTaken empty the window.
long long ChunkFanout::Slowest() const
{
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
    bool dropped = false;
    // With writers at 5 and 7 and mFirst at 3, chunks 3 and 4 go and 5 becomes the first. mFirst
    // plus the number held stays the same, so positions remain valid.
    while (!mChunks.empty() && mFirst < slowest) {
        // Its buffer is decoded into again, rather than memory taken afresh for every chunk.
        if (static_cast<int>(mSpare.size()) <= std::min(mWindow, kMaxSpare))
            mSpare.push_back(std::move(mChunks.front().chunk));
        mChunks.pop_front();
        ++mFirst;
        dropped = true;
    }
    if (dropped && mWaitingForRoom > 0)
        mRoom.notify_all();
}

void ChunkFanout::DetachSlowest()
{
    const long long slowest = Slowest();
    for (std::size_t writer = 0; writer < mPositions.size(); ++writer) {
        if (mPositions[writer] == slowest) {
            // The digest stored before the chunk it would take next covers exactly what this
            // writer has taken. It must be copied before DropTaken, which may discard that chunk.
            mTaken[writer] = mChunks[static_cast<std::size_t>(slowest - mFirst)].before;
            mPositions[writer] = -1;
            mDetached[writer] = 1;
        }
    }
    DropTaken();
    mChanged.notify_all();
}

// False has three meanings: detached set, end set for a complete stream, or neither for a failed
// read. A writer must not call this after leave, as its position of -1 is no valid index.
bool ChunkFanout::next(int writer, QByteArray& chunk, bool* end, bool* detached)
{
    std::unique_lock lock(mMutex);
    const std::size_t index = static_cast<std::size_t>(writer);
    long long& position = mPositions.at(index);
    *detached = false;
    for (;;) {
        // Comes first, since a detached writer's position of -1 would pass the test below and
        // index outside the window.
        if (mDetached.at(index)) {
            *detached = true;
            *end = false;
            return false;
        }
        const long long decoded = mFirst + static_cast<long long>(mChunks.size());
        if (position < decoded) {
            chunk = mChunks[static_cast<std::size_t>(position - mFirst)].chunk;
            ++position;
            NotePace(index);
            DropTaken();
            return true;
        }
        if (mEnded) {
            *end = !mFailed;
            return false;
        }
        // The next chunk is decoded by this writer, unless another one is at it. With the window
        // full it waits for the slowest writers, or sends them on their own way when they are
        // really slower.
        if (!mDecoding) {
            // With a window of 4, 10 chunks decoded and the slowest writer at 6, the window is
            // full: 10 - 6 is not below 4.
            if (decoded - Slowest() < mWindow)
                break;
            double wait = 0;
            if (SlowestIsSlower(writer, &wait)) {
                DetachSlowest();
                continue;
            }
            // The time spent waiting here goes into mHeld, so that being held up by others does
            // not make this writer look slow.
            const double waitFrom = Now(index);
            ++mWaitingForRoom;
            mRoom.wait_for(lock, std::chrono::duration<double>(std::max(1e-3, wait)));
            --mWaitingForRoom;
            mHeld[index] += Now(index) - waitFrom;
            continue;
        }
        mChanged.wait(lock);
    }
    // Set before the lock is released: it keeps every other writer away from the reader, while
    // they can go on taking chunks already held.
    mDecoding = true;
    QByteArray decoded;
    if (!mSpare.empty()) {
        decoded = std::move(mSpare.back());
        mSpare.pop_back();
    }
    lock.unlock();
    bool streamEnd = false;
    const bool read = mReader.ReadData(decoded, &streamEnd);
    // A copy of the digest up to, but not including, this chunk, kept with it for DetachSlowest.
    ImageDigest before = mDigest;
    if (read)
        mDigest.add(decoded.constData(), static_cast<std::size_t>(decoded.size()));
    lock.lock();
    mDecoding = false;
    if (read) {
        mChunks.push_back({decoded, std::move(before)});
        chunk = decoded;
        ++position;
        NotePace(index);
        DropTaken();
    } else {
        mEnded = true;
        mFailed = !streamEnd;
        *end = streamEnd;
    }
    // Wakes the waiting writers after a failure or the end too; otherwise they would wait for a
    // chunk that never comes.
    mChanged.notify_all();
    return read;
}

// A writer that stops early has to call this, or its position keeps holding chunks back and fills
// the window for the others.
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

// Holds a meaningful value only for a writer that was detached, since only DetachSlowest fills it
// in.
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
