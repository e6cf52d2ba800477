// ChunkFanout: one pass over the image's stream handed to several drives' writers. Each writer
// reads every chunk in order; a chunk is decoded once, by whichever writer first needs it, and
// kept until the last writer still reading has taken it. At most `window` chunks are kept. When the
// fastest writer is that far ahead, it waits for the slowest, unless the slowest is really slower:
// its pace over the last span (kSpan) is under kSlower of the fastest one's. That one is detached
// and goes on with a decoding pass of its own, so memory stays flat in the image's size, a slow
// drive never holds the others back, and drives of one speed share the pass however fast. A
// writer that stops early (its drive failed, or the update was stopped) leaves, and holds nothing
// back from then on. The digest of the chunks is taken once, as they are decoded, for
// every writer.
#pragma once

#include "ImageDigest.h"
#include "ParallelChunkReader.h"

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class cQCompressedStream;

class ChunkFanout
{
public:
    // The memory a pass may keep for its writers: 32 MiB of chunks of at most 64 KiB.
    static constexpr int kDefaultWindow = 512;
    // How long a writer's pace is measured over before it is judged.
    static constexpr double kSpan = 0.25;
    // A writer slower than this share of the fastest one's pace is detached.
    static constexpr double kSlower = 0.75;

    // Seconds since the pass began, as the writer sees them. Paces are measured on it; by
    // default it is the steady clock, the same for every writer.
    using Clock = std::function<double(int writer)>;

    // `stream` is attached for reading at its first chunk; it belongs to the fanout until the
    // fanout is destroyed.
    ChunkFanout(cQCompressedStream& stream, int writers, int window = kDefaultWindow,
                Clock clock = {});

    ChunkFanout(const ChunkFanout&) = delete;
    ChunkFanout& operator=(const ChunkFanout&) = delete;

    // The writer's next chunk, as ParallelChunkReader::ReadData gives it: false with *end true
    // after the last chunk, false with *end false when the stream is damaged there, and false
    // with *detached true once the writer fell a window behind (it then reads the chunks after
    // the ones it took from a pass of its own).
    bool next(int writer, QByteArray& chunk, bool* end, bool* detached);
    // The writer reads no more.
    void leave(int writer);

    // The digest of every chunk of the stream, once next() has said that the stream ended.
    QByteArray digest() const;
    // The digest of the chunks a detached writer took, for it to go on from.
    ImageDigest digestTaken(int writer) const;

    int writers() const { return static_cast<int>(mPositions.size()); }
    // Chunks decoded and not yet taken by every writer still reading: never more than the window.
    int heldChunks() const;

private:
    // Under mMutex: the index of the slowest writer still reading's next chunk.
    long long Slowest() const;
    void DropTaken();
    // Under mMutex: the slowest writers go on on their own; the chunks they held are let go.
    void DetachSlowest();
    // Under mMutex, with the window full: whether the slowest writers are really slower than
    // `writer`; else how long to wait before judging again (`*wait`).
    bool SlowestIsSlower(int writer, double* wait);
    // Under mMutex: notes the writer's pace now and then.
    void NotePace(std::size_t writer);
    // Chunks per second the writer took from its oldest pace note up to now, not counting the
    // time the full window held it; negative before that note is a span old.
    double Pace(std::size_t writer) const;
    double Now(std::size_t writer) const;

    struct PaceNote
    {
        double time = 0;
        long long position = 0;
        double held = 0; // the writer's mHeld then
    };

    struct Decoded
    {
        QByteArray chunk;
        ImageDigest before; // of the chunks before this one
    };

    const std::chrono::steady_clock::time_point mStart = std::chrono::steady_clock::now();
    const Clock mClock;
    ParallelChunkReader mReader;
    const int mWindow;
    mutable std::mutex mMutex;
    std::condition_variable mChanged; // a chunk decoded, the stream ended, a writer detached
    std::condition_variable mRoom;    // the window has room again
    std::deque<Decoded> mChunks; // chunks mFirst, mFirst + 1, ...
    std::vector<QByteArray> mSpare; // buffers of chunks every writer has taken
    long long mFirst = 0;
    std::vector<long long> mPositions; // each writer's next chunk; -1 once it left or was detached
    std::vector<std::deque<PaceNote>> mPaces; // from the newest note a span old to the newest
    std::vector<double> mHeld; // seconds each writer waited for room in the window
    int mWaitingForRoom = 0;
    std::vector<char> mDetached;
    std::vector<ImageDigest> mTaken;   // a detached writer's digest of what it took
    ImageDigest mDigest;               // of every chunk decoded; changed only by the decoding writer
    bool mDecoding = false;            // a writer is decoding the next chunk outside the lock
    bool mEnded = false;               // the stream gave its last chunk, or failed
    bool mFailed = false;
};
