/*
 * Drives cQCompressedStream over an in-memory device and compares the bytes it leaves, and the
 * errors it reports, with a layout that RawPackage builds separately. A writer goes through
 * CreateStream, WriteData and CloseStream; the header starts out provisional and gets its counts
 * at the close. The same object can then be attached for reading with InitializeStream and walked
 * with ReadData. Each test gets its own buffer and stream from the fixture, so the tests share no
 * state.
 */
#include "RawPackage.h"
#include "cQCompressedStream.h"

#include <gtest/gtest.h>

#include <QBuffer>

namespace {

using E = cQCompressedStream::Error;

// A buffer whose writes can be made to fail, to see what a stream does when its device refuses.
class FailingBuffer : public QBuffer
{
public:
    // May be switched at any moment, so a test can let the first writes through and fail the later
    // ones on the same open device.
    bool failWrites = false;

protected:
    // QIODevice::write ends in this virtual, so the stream sees the failure through the ordinary
    // device interface. Returning -1 is the device's error value; reads and seeks keep working,
    // which leaves the written bytes open to inspection.
    qint64 writeData(const char* data, qint64 length) override
    {
        return failWrites ? -1 : QBuffer::writeData(data, length);
    }
};

class CompressedStreamTest : public ::testing::Test
{
protected:
    // ReadWrite lets one buffer serve first the writer and then the reader. SetUp returns void, as
    // ASSERT_TRUE requires.
    void SetUp() override { ASSERT_TRUE(buffer.open(QIODevice::ReadWrite)); }

    // Writes each piece as one chunk into a stream at `offset` and closes it.
    void writeStream(quint64 offset, const QList<QByteArray>& pieces)
    {
        ASSERT_TRUE(stream.CreateStream(buffer, offset));
        // The loop copies each piece because the list is const and WriteData is given a modifiable
        // array throughout these tests.
        for (QByteArray piece : pieces)
            ASSERT_TRUE(stream.WriteData(piece, nullptr));
        ASSERT_TRUE(stream.CloseStream(false));
    }

    // Declared before the stream, so it is destroyed after it: a stream still attached when a test
    // ends never outlives its device.
    FailingBuffer buffer;
    cQCompressedStream stream;
};

// The written bytes are exactly the layout built independently by the test helper, payloads
// included (what qCompress gives at level 9), however well or badly each chunk compresses.
TEST_F(CompressedStreamTest, WritesTheExactLayout)
{
    QByteArray noise(65536, Qt::Uninitialized);
    quint32 state = 12345;
    for (char& c : noise) {
        // A linear congruential generator with a fixed seed gives the same noise on each run. The
        // byte is taken from bit 23 upwards because the low bits of such a generator repeat after
        // very short periods and would compress well.
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 23);
    }
    // The pieces cover a full chunk that compresses to almost nothing, a full chunk that cannot
    // shrink, a short text, a chunk that is part noise and part blanks, and a single byte. 65536
    // bytes is the largest piece a writer accepts.
    const QList<QByteArray> pieces = {QByteArray(65536, 'k'), noise, QByteArray("hello, world"),
                                      noise.left(40000) + QByteArray(25536, ' '), QByteArray(1, '\x7f')};
    // Ten bytes stand before the stream, so the stream begins exactly at the device's end. They
    // must come out unchanged, which shows that the header rewrite at the close goes to offset 10
    // and not to 0.
    buffer.buffer() = QByteArray(10, '#');
    writeStream(10, pieces);
    EXPECT_EQ(buffer.data(), QByteArray(10, '#') + RawPackage::stream(pieces));
}

TEST_F(CompressedStreamTest, WriteReportsTheStoredLengthAndEmptyDataWritesNothing)
{
    ASSERT_TRUE(stream.CreateStream(buffer, 0));
    QByteArray empty;
    unsigned long long written = 0;
    // The reported length is the running total of the stream, header included, not the size of
    // this one write. Empty data is accepted but adds no chunk, so the total stays at the 24
    // header bytes.
    ASSERT_TRUE(stream.WriteData(empty, &written));
    EXPECT_EQ(written, 24u);
    EXPECT_EQ(buffer.size(), 24);

    QByteArray data("abc");
    ASSERT_TRUE(stream.WriteData(data, &written));
    const QByteArray chunk = RawPackage::chunk(0, data);
    EXPECT_EQ(written, 24u + chunk.size());
    EXPECT_EQ(buffer.data().mid(24), chunk);
}

TEST_F(CompressedStreamTest, CloseRewritesOnlyTheHeaderAndLeavesTheDeviceAfterIt)
{
    ASSERT_TRUE(stream.CreateStream(buffer, 0));
    QByteArray data(5000, 'q');
    ASSERT_TRUE(stream.WriteData(data, nullptr));
    // The chunks are copied before the close so that the header rewrite can be shown to leave them
    // alone.
    const QByteArray chunks = buffer.data().mid(24);
    ASSERT_TRUE(stream.CloseStream(false));
    // The final header carries one chunk, the stored length with the 24 header bytes counted in,
    // and the 5000 bytes of uncompressed data.
    EXPECT_EQ(buffer.data().left(24), RawPackage::streamHeader(1, 24 + chunks.size(), 5000));
    EXPECT_EQ(buffer.data().mid(24), chunks);
    EXPECT_EQ(buffer.pos(), 24);
    EXPECT_FALSE(stream.IsOpen());
}

TEST_F(CompressedStreamTest, ProvisionalHeaderStaysWithoutChunksOrWhenDiscarded)
{
    // Until the close the header holds the magic and zeros in place of the chunk count, stored
    // length and data size.
    const QByteArray provisional = QByteArray("QCST") + QByteArray(20, '\0');
    ASSERT_TRUE(stream.CreateStream(buffer, 0));
    ASSERT_TRUE(stream.CloseStream(false));
    EXPECT_EQ(buffer.data(), provisional);

    ASSERT_TRUE(stream.CreateStream(buffer, 0));
    QByteArray data("discarded");
    ASSERT_TRUE(stream.WriteData(data, nullptr));
    // Discarding leaves the chunk bytes on the device but never fills in the header, so the counts
    // still say that the stream is empty.
    ASSERT_TRUE(stream.CloseStream(true));
    EXPECT_EQ(buffer.data().left(24), provisional);
}

TEST_F(CompressedStreamTest, ReadsBackWhatWasWritten)
{
    const QList<QByteArray> pieces = {QByteArray(65536, '\0'), QByteArray(3, 'x'), QByteArray("last")};
    writeStream(0, pieces);
    ASSERT_TRUE(stream.InitializeStream(buffer, 0, 0));
    // The size is the uncompressed total: 65536 + 3 + 4 = 65543 bytes in three chunks.
    EXPECT_EQ(stream.GetSize(), 65536u + 3 + 4);
    EXPECT_EQ(stream.GetChunkCount(), 3);
    QByteArray chunk;
    for (const QByteArray& piece : pieces) {
        ASSERT_TRUE(stream.ReadData(chunk, nullptr));
        EXPECT_EQ(chunk, piece);
    }
    bool end = false;
    // ReadData returns false both at the end and on an error; the flag is what tells the two
    // apart.
    EXPECT_FALSE(stream.ReadData(chunk, &end));
    EXPECT_TRUE(end);
}

TEST_F(CompressedStreamTest, StreamsSharingADeviceDoNotDisturbEachOther)
{
    writeStream(0, {"first stream, chunk 0", "first stream, chunk 1"});
    // The next free offset comes from the device's size, because closing the first stream leaves
    // the position just behind its header.
    const quint64 second = static_cast<quint64>(buffer.size());
    writeStream(second, {"second stream"});
    cQCompressedStream other;
    ASSERT_TRUE(stream.InitializeStream(buffer, 0, 0));
    ASSERT_TRUE(other.InitializeStream(buffer, second, 0));
    QByteArray a, b;
    ASSERT_TRUE(stream.ReadData(a, nullptr));
    ASSERT_TRUE(other.ReadData(b, nullptr));
    EXPECT_EQ(b, QByteArray("second stream"));
    buffer.seek(3); // the streams never rely on the device's position
    ASSERT_TRUE(stream.ReadData(a, nullptr));
    EXPECT_EQ(a, QByteArray("first stream, chunk 1"));
}

TEST_F(CompressedStreamTest, AttachingChecksTheDeviceAndTheOffset)
{
    writeStream(0, {"x"});
    const quint64 size = static_cast<quint64>(buffer.size());
    EXPECT_FALSE(stream.InitializeStream(buffer, size + 1, 0));
    EXPECT_EQ(stream.LastError(), E::OffsetPastEnd);
    // An offset equal to the device's size passes the offset check and fails on the header read.
    EXPECT_FALSE(stream.InitializeStream(buffer, size, 0));
    EXPECT_EQ(stream.LastError(), E::ShortRead);
    // At least 31 bytes follow offset 5, enough for a whole header, so the read succeeds and the
    // magic check is what refuses it.
    EXPECT_FALSE(stream.InitializeStream(buffer, 5, 0));
    EXPECT_EQ(stream.LastError(), E::BadMagic);
    EXPECT_FALSE(stream.IsOpen());

    EXPECT_FALSE(stream.CreateStream(buffer, size + 1));
    EXPECT_EQ(stream.LastError(), E::OffsetPastEnd);

    QBuffer readOnly;
    readOnly.setData(buffer.data());
    ASSERT_TRUE(readOnly.open(QIODevice::ReadOnly));
    EXPECT_FALSE(stream.CreateStream(readOnly, 0));
    EXPECT_EQ(stream.LastError(), E::DeviceUnusable);
    QBuffer closed;
    EXPECT_FALSE(stream.InitializeStream(closed, 0, 0));
    EXPECT_EQ(stream.LastError(), E::DeviceUnusable);
}

TEST_F(CompressedStreamTest, ChunkHeaderCutShortByTheDevicesEnd)
{
    writeStream(0, {QByteArray(100, 'a')});
    // What remains is the whole stream header and 5 of the 12 bytes of the chunk header. Attaching
    // still succeeds, since the damage is first met when the chunk is read.
    buffer.buffer().truncate(24 + 5);
    ASSERT_TRUE(stream.InitializeStream(buffer, 0, 0));
    QByteArray chunk;
    // Starts as true so that the test notices if the failing read forgets to clear it.
    bool end = true;
    EXPECT_FALSE(stream.ReadData(chunk, &end));
    EXPECT_FALSE(end);
    EXPECT_EQ(stream.LastError(), E::ShortRead);
}

TEST_F(CompressedStreamTest, DirectionIsEnforced)
{
    QByteArray data("data");
    QByteArray chunk = "untouched";
    bool end = true;

    ASSERT_TRUE(stream.CreateStream(buffer, 0));
    EXPECT_FALSE(stream.ReadData(chunk, &end));
    EXPECT_FALSE(end);
    EXPECT_EQ(chunk, QByteArray("untouched"));
    EXPECT_FALSE(stream.Rewind());
    ASSERT_TRUE(stream.WriteData(data, nullptr));
    ASSERT_TRUE(stream.CloseStream(false));

    const QByteArray before = buffer.data();
    ASSERT_TRUE(stream.InitializeStream(buffer, 0, 0));
    EXPECT_FALSE(stream.WriteData(data, nullptr));
    EXPECT_EQ(buffer.data(), before);

    // A stream that was never attached refuses reading, writing and rewinding, while closing it
    // counts as success because there is nothing to finish.
    cQCompressedStream closed;
    EXPECT_FALSE(closed.WriteData(data, nullptr));
    EXPECT_FALSE(closed.ReadData(chunk, nullptr));
    EXPECT_FALSE(closed.Rewind());
    EXPECT_TRUE(closed.CloseStream(false));
}

TEST_F(CompressedStreamTest, WriterRefusesChunksAReaderWouldRefuse)
{
    ASSERT_TRUE(stream.CreateStream(buffer, 0));
    // One byte over the limit of 65536. The refusal comes before the chunk is counted.
    QByteArray tooLarge(65537, 'x');
    EXPECT_FALSE(stream.WriteData(tooLarge, nullptr));
    EXPECT_EQ(stream.LastError(), E::ChunkTooLarge);
    EXPECT_EQ(stream.GetChunkCount(), 0);
}

TEST_F(CompressedStreamTest, FailedHeaderRewriteKeepsTheStreamAttached)
{
    ASSERT_TRUE(stream.CreateStream(buffer, 0));
    QByteArray data("data");
    ASSERT_TRUE(stream.WriteData(data, nullptr));
    buffer.failWrites = true;
    // The failed write is not counted, so the stream still stands at the one chunk that was
    // stored.
    EXPECT_FALSE(stream.WriteData(data, nullptr));
    EXPECT_EQ(stream.GetChunkCount(), 1);
    EXPECT_FALSE(stream.CloseStream(false));
    EXPECT_TRUE(stream.IsOpen());
    EXPECT_TRUE(stream.IsWriting());
    // Closing with discard succeeds although the device still refuses writes, because it leaves
    // the header alone. It is therefore the way to detach after a failed close.
    EXPECT_TRUE(stream.CloseStream(true));
    EXPECT_FALSE(stream.IsOpen());
}

} // namespace
