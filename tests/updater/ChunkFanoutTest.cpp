// One decoding pass handed to several writers: the same chunks for each, a bounded lead over
// the slowest writer, and writers that leave holding nobody back.
#include "ChunkFanout.h"

#include "UpdaterPackage.h"
#include "UpdaterTestData.h"

#include "cQCompressedStream.h"
#include "cQPackage.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class ChunkFanoutTest : public ::testing::Test
{
protected:
    // Opens a package holding `stream` and attaches mStream to its image.
    void open(const QByteArray& stream)
    {
        UpdaterTest::Package package;
        package.toolPart = stream;
        const QString path = mDir.filePath("kivaupdate.cab");
        ASSERT_TRUE(package.write(path));
        ASSERT_TRUE(mPackage.Open(path.toLocal8Bit().constData()));
        ASSERT_TRUE(mPackage.OpenFileStream(UpdaterPackage::kToolPartTag, mStream));
    }

    // Every chunk the writer is given, joined, and whether it ended at the stream's end.
    static QByteArray readAll(ChunkFanout& fanout, int writer, bool& cleanEnd)
    {
        QByteArray all;
        QByteArray chunk;
        bool end = false;
        bool detached = false;
        while (fanout.next(writer, chunk, &end, &detached))
            all += chunk;
        EXPECT_FALSE(detached);
        cleanEnd = end;
        return all;
    }

    static QByteArray digestOf(const QByteArray& bytes)
    {
        ImageDigest digest;
        digest.add(bytes.constData(), std::size_t(bytes.size()));
        return digest.value();
    }

    QTemporaryDir mDir;
    cQPackage mPackage{UpdaterPackage::kTag, UpdaterPackage::kName};
    cQCompressedStream mStream;
};

TEST_F(ChunkFanoutTest, EveryWriterGetsTheWholeImage)
{
    const QByteArray image = UpdaterTest::image(40 * 65536 + 123, 7);
    open(UpdaterTest::stream(image));
    ChunkFanout fanout(mStream, 3, 64); // more than the chunks: nobody is detached
    QByteArray read[3];
    bool ended[3] = {};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&, w] { read[w] = readAll(fanout, w, ended[w]); });
    for (std::thread& writer : writers)
        writer.join();
    for (int w = 0; w < 3; ++w) {
        EXPECT_TRUE(ended[w]) << w;
        EXPECT_EQ(read[w], image) << w;
    }
    EXPECT_EQ(fanout.heldChunks(), 0);
    EXPECT_EQ(fanout.digest(), digestOf(image));
}

// A writer that does not move holds the others back by no more than the window: once it is a
// window behind and has not moved for a span it is detached, and learns so when it asks for its
// next chunk. On any clock its one chunk is at most a quarter of the other's four.
TEST_F(ChunkFanoutTest, AWriterAWindowBehindIsDetached)
{
    const QByteArray image = UpdaterTest::image(20 * 65536, 8);
    open(UpdaterTest::stream(image));
    constexpr int kWindow = 3;
    ChunkFanout fanout(mStream, 2, kWindow);
    QByteArray chunk;
    bool end = false;
    bool detached = false;
    ASSERT_TRUE(fanout.next(1, chunk, &end, &detached)); // writer 1 takes one chunk, then stops
    const QByteArray first = chunk;
    QByteArray read;
    int most = 0;
    while (fanout.next(0, chunk, &end, &detached)) {
        read.append(chunk);
        most = std::max(most, fanout.heldChunks());
    }
    EXPECT_TRUE(end);
    EXPECT_FALSE(detached);
    EXPECT_EQ(read, image);
    EXPECT_EQ(first, image.left(65536)); // its buffer was decoded into again, not this chunk
    EXPECT_LE(most, kWindow);

    EXPECT_EQ(fanout.digest(), digestOf(image));

    EXPECT_FALSE(fanout.next(1, chunk, &end, &detached));
    EXPECT_TRUE(detached);
    EXPECT_FALSE(end);
    // The detached writer goes on from the digest of the one chunk it took.
    ImageDigest taken = fanout.digestTaken(1);
    EXPECT_EQ(taken.value(), digestOf(image.left(65536)));
    taken.add(image.constData() + 65536, std::size_t(image.size() - 65536));
    EXPECT_EQ(taken.value(), digestOf(image));
}

// Writers that each take a chunk at a time at a pace of their own, as drives of those speeds do;
// whether each was detached, and how much of the image it took before. Each writing a chunk costs
// `perChunk` seconds of the writer's own time, on a clock that moves only when the writer writes:
// the paces the fanout measures are exact, whatever the machine's load.
struct Paced
{
    double perChunk;
    bool detached = false;
    QByteArray read;
    bool ended = false;
};

class PacedRun
{
public:
    PacedRun(std::vector<Paced>& writers, int window) : mWriters(writers), mWindow(window)
    {
        mTime.assign(writers.size(), 0);
        mTaken.assign(writers.size(), 0);
        mDone.assign(writers.size(), false);
    }

    ChunkFanout::Clock clock()
    {
        return [this](int writer) {
            std::lock_guard lock(mMutex);
            return mTime[static_cast<std::size_t>(writer)];
        };
    }

    void run(ChunkFanout& fanout)
    {
        std::vector<std::thread> threads;
        for (std::size_t w = 0; w < mWriters.size(); ++w)
            threads.emplace_back([this, &fanout, w] { write(fanout, w); });
        for (std::thread& thread : threads)
            thread.join();
    }

private:
    void write(ChunkFanout& fanout, std::size_t w)
    {
        Paced& writer = mWriters[w];
        QByteArray chunk;
        bool end = false;
        waitForFaster(w);
        while (fanout.next(static_cast<int>(w), chunk, &end, &writer.detached)) {
            writer.read += chunk;
            {
                std::lock_guard lock(mMutex);
                mTime[w] += writer.perChunk;
                ++mTaken[w];
            }
            mMoved.notify_all();
            waitForFaster(w);
        }
        writer.ended = end;
        {
            std::lock_guard lock(mMutex);
            mDone[w] = true;
        }
        mMoved.notify_all();
    }

    // A slower writer takes its next chunk only once every faster one still writing is a whole
    // window ahead of it, as a slower drive would be; writers of one speed run as they are
    // scheduled.
    void waitForFaster(std::size_t w)
    {
        std::unique_lock lock(mMutex);
        mMoved.wait(lock, [&] {
            for (std::size_t other = 0; other < mWriters.size(); ++other) {
                if (mWriters[other].perChunk < mWriters[w].perChunk && !mDone[other]
                    && mTaken[other] < mTaken[w] + mWindow)
                    return false;
            }
            return true;
        });
    }

    std::vector<Paced>& mWriters;
    const int mWindow;
    std::mutex mMutex;
    std::condition_variable mMoved;
    std::vector<double> mTime;
    std::vector<int> mTaken;
    std::vector<bool> mDone;
};

// Drives of one speed keep to one pass for the whole image, however often the small window
// fills: a writer is judged by its pace, not by how far behind it is at one moment.
TEST_F(ChunkFanoutTest, WritersOfOneSpeedStayOnOnePass)
{
    const QByteArray image = UpdaterTest::image(200 * 65536, 10);
    open(UpdaterTest::stream(image));
    constexpr int kWindow = 4;
    std::vector<Paced> writers(3, Paced{0.01});
    PacedRun run(writers, kWindow);
    ChunkFanout fanout(mStream, 3, kWindow, run.clock());
    run.run(fanout);
    for (const Paced& writer : writers) {
        EXPECT_FALSE(writer.detached);
        EXPECT_TRUE(writer.ended);
        EXPECT_EQ(writer.read, image);
    }
    EXPECT_EQ(fanout.digest(), digestOf(image));
}

// A drive at a third of the others' speed is detached once its pace is known, not as soon as it
// is a window behind; the others end on the pass, and it goes on from the digest of exactly the
// chunks it took.
TEST_F(ChunkFanoutTest, AWriterAtAThirdOfTheSpeedIsDetached)
{
    const QByteArray image = UpdaterTest::image(200 * 65536, 11);
    open(UpdaterTest::stream(image));
    constexpr int kWindow = 4;
    std::vector<Paced> writers{{0.005}, {0.005}, {0.015}};
    PacedRun run(writers, kWindow);
    ChunkFanout fanout(mStream, 3, kWindow, run.clock());
    run.run(fanout);
    for (int w = 0; w < 2; ++w) {
        EXPECT_FALSE(writers[w].detached) << w;
        EXPECT_EQ(writers[w].read, image) << w;
    }
    const Paced& slow = writers[2];
    ASSERT_TRUE(slow.detached);
    EXPECT_FALSE(slow.ended);
    ASSERT_LT(slow.read.size(), image.size());
    // A span of its own time, less the chunk being written as the others judged it.
    EXPECT_GE(slow.read.size(), (int(ChunkFanout::kSpan / slow.perChunk) - 1) * 65536);
    EXPECT_EQ(slow.read, image.left(slow.read.size()));
    ImageDigest taken = fanout.digestTaken(2);
    taken.add(image.constData() + slow.read.size(), std::size_t(image.size() - slow.read.size()));
    EXPECT_EQ(taken.value(), digestOf(image));
}

// A chunk that does not decode ends every writer there, none of them at a clean end.
TEST_F(ChunkFanoutTest, ADamagedChunkFailsEveryWriter)
{
    const QByteArray image = UpdaterTest::image(4 * 65536, 9);
    open(UpdaterTest::damagedStream(image, 2));
    ChunkFanout fanout(mStream, 2);
    bool ended[2] = {true, true};
    QByteArray read[2];
    std::thread other([&] { read[1] = readAll(fanout, 1, ended[1]); });
    read[0] = readAll(fanout, 0, ended[0]);
    other.join();
    for (int w = 0; w < 2; ++w) {
        EXPECT_FALSE(ended[w]) << w;
        EXPECT_EQ(read[w], image.left(2 * 65536)) << w;
    }
}

} // namespace
