// One decoding pass handed to several writers: the same chunks for each, a bounded lead over
// the slowest writer, and writers that leave holding nobody back.
#include "ChunkFanout.h"

#include "UpdaterPackage.h"
#include "UpdaterTestData.h"

#include "cQCompressedStream.h"
#include "cQPackage.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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
        while (fanout.next(writer, chunk, &end))
            all += chunk;
        cleanEnd = end;
        return all;
    }

    QTemporaryDir mDir;
    cQPackage mPackage{UpdaterPackage::kTag, UpdaterPackage::kName};
    cQCompressedStream mStream;
};

TEST_F(ChunkFanoutTest, EveryWriterGetsTheWholeImage)
{
    const QByteArray image = UpdaterTest::image(40 * 65536 + 123, 7);
    open(UpdaterTest::stream(image));
    ChunkFanout fanout(mStream, 3, 4);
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
}

// A writer that does not move holds the others to the window; once it leaves they go on.
TEST_F(ChunkFanoutTest, TheSlowestWriterHoldsTheOthersOnlyByTheWindow)
{
    const QByteArray image = UpdaterTest::image(20 * 65536, 8);
    open(UpdaterTest::stream(image));
    constexpr int kWindow = 3;
    ChunkFanout fanout(mStream, 2, kWindow);
    std::atomic<int> taken{0};
    QByteArray read;
    bool ended = false;
    std::thread fast([&] {
        QByteArray chunk;
        bool end = false;
        while (fanout.next(0, chunk, &end)) {
            read += chunk;
            ++taken;
        }
        ended = end;
    });
    // Writer 1 takes nothing: writer 0 stops at the window and stays there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (taken < kWindow && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(taken.load(), kWindow);
    EXPECT_LE(fanout.heldChunks(), kWindow);

    fanout.leave(1);
    fast.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(read, image);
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
