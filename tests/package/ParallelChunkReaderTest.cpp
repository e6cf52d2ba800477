#include "GeneratedIODevice.h"
#include "ParallelChunkReader.h"
#include "RawPackage.h"
#include "cQCompressedStream.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using E = cQCompressedStream::Error;

// A buffer that remembers the furthest byte any read reached.
class WatchedBuffer : public QBuffer
{
public:
    std::atomic<qint64> furthest{0};

protected:
    qint64 readData(char* data, qint64 length) override
    {
        const qint64 start = pos();
        const qint64 got = QBuffer::readData(data, length);
        if (got > 0) {
            qint64 seen = furthest.load();
            while (start + got > seen && !furthest.compare_exchange_weak(seen, start + got)) {
            }
        }
        return got;
    }
};

QList<QByteArray> pieces(int count)
{
    QList<QByteArray> list;
    for (int i = 0; i < count; ++i) {
        const auto content = static_cast<KivaTest::Content>(i % 3);
        list.append(KivaTest::generated(content, static_cast<quint64>(i) * 7919, static_cast<std::size_t>(1 + (i * 4099) % 65536)));
    }
    return list;
}

class ParallelChunkReaderTest : public ::testing::Test
{
protected:
    void attach(const QByteArray& bytes)
    {
        buffer.setData(bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        ASSERT_TRUE(stream.InitializeStream(buffer, 0, 0));
    }

    WatchedBuffer buffer;
    cQCompressedStream stream;
};

// Every thread count delivers the chunks in order, as the plain reader does, then the end.
TEST_F(ParallelChunkReaderTest, DeliversEveryChunkInOrder)
{
    const QList<QByteArray> expected = pieces(40);
    attach(RawPackage::stream(expected));
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        ASSERT_TRUE(stream.Rewind());
        ParallelChunkReader reader(stream, threads);
        EXPECT_EQ(reader.GetThreadCount(), threads);
        QByteArray chunk;
        bool end = true;
        for (int i = 0; i < expected.size(); ++i) {
            ASSERT_TRUE(reader.ReadData(chunk, &end)) << i << ": " << cQCompressedStream::ErrorText(reader.LastError());
            EXPECT_FALSE(end);
            ASSERT_EQ(chunk, expected[i]) << i;
            EXPECT_EQ(reader.GetLastChunk(), i);
        }
        EXPECT_FALSE(reader.ReadData(chunk, &end));
        EXPECT_TRUE(end);
        EXPECT_EQ(reader.LastError(), E::None);
        EXPECT_FALSE(reader.ReadData(chunk, &end));
        EXPECT_TRUE(end);
    }
}

// A caller that decodes its late chunk itself shares the stream with a worker that waits for
// room: many rounds of a ring that fills and drains must neither stall nor reorder.
TEST_F(ParallelChunkReaderTest, CallerAndWorkerShareALongStream)
{
    QList<QByteArray> expected;
    for (int i = 0; i < 3000; ++i)
        expected.append(QByteArray(1 + i % 97, char('a' + i % 26)));
    attach(RawPackage::stream(expected));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(stream.Rewind());
        ParallelChunkReader reader(stream, 1);
        QByteArray chunk;
        for (int i = 0; i < expected.size(); ++i) {
            ASSERT_TRUE(reader.ReadData(chunk, nullptr)) << i;
            ASSERT_EQ(chunk, expected[i]) << i;
        }
        bool end = false;
        EXPECT_FALSE(reader.ReadData(chunk, &end));
        EXPECT_TRUE(end);
    }
}

TEST_F(ParallelChunkReaderTest, EmptyStreamEndsAtOnce)
{
    attach(RawPackage::streamHeader(0, 24, 0));
    ParallelChunkReader reader(stream, 2);
    QByteArray chunk;
    bool end = false;
    EXPECT_FALSE(reader.ReadData(chunk, &end));
    EXPECT_TRUE(end);
    EXPECT_EQ(reader.GetLastChunk(), -1);
}

// A chunk that cannot be read or decoded stops the reader there: the chunks before it arrive,
// then a failure that names the error and is repeated on every later call.
TEST_F(ParallelChunkReaderTest, StopsAtTheFirstBadChunk)
{
    const QList<QByteArray> good = pieces(12);
    struct Case { const char* what; QByteArray badChunk; E error; };
    QByteArray corrupt = RawPackage::chunk(7, good[7]);
    corrupt[12 + 8] = static_cast<char>(corrupt[12 + 8] ^ 0x55);
    QByteArray outOfSequence = RawPackage::chunk(8, good[7]);
    QByteArray wrongPrefix = RawPackage::chunk(7, good[7]);
    wrongPrefix[12 + 3] = static_cast<char>(wrongPrefix[12 + 3] ^ 1);
    const Case cases[] = {
        {"does not decompress", corrupt, E::LengthMismatch},
        {"index out of sequence", outOfSequence, E::ChunkOutOfSequence},
        {"prefix disagrees with the header", wrongPrefix, E::BadLengthPrefix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray body;
        for (int i = 0; i < good.size(); ++i)
            body += i == 7 ? c.badChunk : RawPackage::chunk(i, good[i]);
        buffer.close();
        quint64 dataSize = 0;
        for (const QByteArray& piece : good)
            dataSize += static_cast<quint64>(piece.size());
        attach(RawPackage::streamHeader(static_cast<qint32>(good.size()), 24 + static_cast<quint64>(body.size()), dataSize)
               + body);
        ParallelChunkReader reader(stream, 3);
        QByteArray chunk;
        bool end = true;
        for (int i = 0; i < 7; ++i) {
            ASSERT_TRUE(reader.ReadData(chunk, &end)) << i;
            EXPECT_EQ(chunk, good[i]);
        }
        EXPECT_FALSE(reader.ReadData(chunk, &end));
        EXPECT_FALSE(end);
        EXPECT_EQ(reader.LastError(), c.error) << cQCompressedStream::ErrorText(reader.LastError());
        EXPECT_EQ(reader.GetLastChunk(), 6);
        end = true;
        EXPECT_FALSE(reader.ReadData(chunk, &end));
        EXPECT_FALSE(end);
    }
}

// The workers read only a few chunks ahead of the caller: memory does not grow with the stream.
TEST_F(ParallelChunkReaderTest, ReadsOnlyAFewChunksAhead)
{
    QList<QByteArray> same;
    for (int i = 0; i < 200; ++i)
        same.append(QByteArray(1000, 'x'));
    const QByteArray bytes = RawPackage::stream(same);
    const qint64 chunkBytes = RawPackage::chunk(0, same[0]).size();
    attach(bytes);
    ParallelChunkReader reader(stream, 2);
    QByteArray chunk;
    ASSERT_TRUE(reader.ReadData(chunk, nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A few batches for each worker and the caller after the one delivered, and the header of the next.
    EXPECT_LE(buffer.furthest.load(), 24 + (1 + 3 * ParallelChunkReader::kChunksAheadPerWorker) * chunkBytes + 12);
    EXPECT_GE(buffer.furthest.load(), 24 + 2 * chunkBytes);
}

// A reader dropped half-way leaves the stream usable: rewound, it reads from the start again.
TEST_F(ParallelChunkReaderTest, StreamIsUsableAfterTheReader)
{
    const QList<QByteArray> expected = pieces(30);
    attach(RawPackage::stream(expected));
    {
        ParallelChunkReader reader(stream, 2);
        QByteArray chunk;
        ASSERT_TRUE(reader.ReadData(chunk, nullptr));
        ASSERT_TRUE(reader.ReadData(chunk, nullptr));
    }
    ASSERT_TRUE(stream.Rewind());
    QByteArray chunk;
    for (const QByteArray& piece : expected) {
        ASSERT_TRUE(stream.ReadData(chunk, nullptr));
        EXPECT_EQ(chunk, piece);
    }
}

// The one decode loop: every chunk in order to the callback until the end, a damaged chunk, the
// callback's refusal or the stop predicate, which is asked before each chunk and once more before
// the end.
TEST_F(ParallelChunkReaderTest, DecodeChunksEndsAtTheEndADamagedChunkOrAStop)
{
    const QList<QByteArray> good = pieces(10);
    QByteArray damaged;
    for (int i = 0; i < good.size(); ++i)
        damaged += RawPackage::chunk(i == 6 ? 9 : i, good[i]);
    quint64 dataSize = 0;
    for (const QByteArray& piece : good)
        dataSize += static_cast<quint64>(piece.size());
    damaged.prepend(RawPackage::streamHeader(static_cast<qint32>(good.size()), 24 + static_cast<quint64>(damaged.size()), dataSize));
    using End = ChunkDecoding::End;
    const struct {
        const char* what;
        bool damagedStream;
        int refuseAt;   // the callback refuses this chunk; -1: none
        int stopBefore; // the predicate says stop when asked this many times; -1: never
        End end;
        int chunks;     // handed to the callback
        int asked;
    } cases[] = {
        {"whole", false, -1, -1, End::Complete, 10, 11},
        {"damaged", true, -1, -1, End::Damaged, 6, 7},
        {"refused", false, 3, -1, End::Stopped, 4, 4},
        {"stopped at once", false, -1, 1, End::Stopped, 0, 1},
        {"stopped midway", false, -1, 5, End::Stopped, 4, 5},
        {"stopped before the end", false, -1, 11, End::Stopped, 10, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        buffer.close();
        attach(c.damagedStream ? damaged : RawPackage::stream(good));
        QList<QByteArray> seen;
        int asked = 0;
        const ChunkDecoding decoding = DecodeChunks(
            stream,
            [&](const QByteArray& chunk) {
                seen.append(chunk);
                return seen.size() - 1 != c.refuseAt;
            },
            [&] { return ++asked == c.stopBefore; });
        EXPECT_EQ(decoding.end, c.end);
        EXPECT_EQ(decoding.chunks, c.chunks);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(decoding.error, c.damagedStream ? E::ChunkOutOfSequence : E::None);
        ASSERT_EQ(seen.size(), c.chunks);
        for (int i = 0; i < seen.size(); ++i)
            EXPECT_EQ(seen[i], good[i]) << i;
    }
}

} // namespace
