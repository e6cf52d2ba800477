// cQCompressedStream: chunked qCompress streams, written and read one chunk at a time.
#include "cQCompressedStream.h"

#include "StreamFormat.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {

constexpr int kCompressionLevel = 9;
constexpr int kLengthPrefixSize = StreamFormat::kLengthPrefixSize;

} // namespace

// Compresses chunks into exactly what qCompress(data, 9) gives, but with one zlib state kept per
// thread: qCompress sets up and frees about 270 KiB of state per call, and the heap handing that
// memory back and forth to the system cost a third of the writer's time.
class cQCompressedStream::Deflater
{
public:
    // A failed setup is remembered rather than thrown; Compress then returns false.
    Deflater() { mReady = deflateInit(&mZ, kCompressionLevel) == Z_OK; }
    ~Deflater()
    {
        if (mReady)
            deflateEnd(&mZ);
    }
    // A copy would share zlib's internal state, and both destructors would free it.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // `payload` receives the data's length (4 bytes, big-endian) followed by the zlib stream.
    bool Compress(const QByteArray& data, QByteArray& payload)
    {
        // Resetting keeps the allocated state but clears the previous chunk's history and
        // total_out, so each chunk decompresses on its own.
        if (!mReady || deflateReset(&mZ) != Z_OK)
            return false;
        // The data's size is narrowed to 32 bits below, so callers must bound it first: WriteData
        // here does so with kMaxChunkData, ParallelChunkWriter::WriteData with the quint32
        // maximum.
        const uLong bound = deflateBound(&mZ, static_cast<uLong>(data.size()));
        payload.resize(static_cast<qsizetype>(kLengthPrefixSize + bound));
        StreamFormat::WriteLengthPrefix(static_cast<quint32>(data.size()),
                                        reinterpret_cast<unsigned char*>(payload.data()));
        // zlib declares its input pointer without const; deflate just reads from it.
        mZ.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        mZ.avail_in = static_cast<uInt>(data.size());
        mZ.next_out = reinterpret_cast<Bytef*>(payload.data() + kLengthPrefixSize);
        mZ.avail_out = static_cast<uInt>(bound);
        // With the whole input and deflateBound's room, one call finishes the stream.
        if (deflate(&mZ, Z_FINISH) != Z_STREAM_END)
            return false;
        // Cuts the buffer from the worst-case size to what was produced. total_out counts the zlib
        // stream alone, so the prefix is added.
        payload.resize(static_cast<qsizetype>(kLengthPrefixSize + mZ.total_out));
        return true;
    }

private:
    z_stream mZ{};
    bool mReady = false;
};

namespace {

// Decoding goes through libdeflate, which inflates a whole zlib stream held in memory more than
// twice as fast as zlib; one decompressor per thread, made on first use.
struct DecompressorDeleter
{
    void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

libdeflate_decompressor* threadDecompressor()
{
    // Freed when the thread ends. A failed allocation leaves a null pointer, which DecodePayload
    // reports as OutOfMemory.
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    return decompressor.get();
}

} // namespace

cQCompressedStream::cQCompressedStream() = default;

// A constructor cannot return the outcome, so the caller has to look at the error. After a failed
// attach no device is held, and reads give NotAttached.
cQCompressedStream::cQCompressedStream(QIODevice& device, unsigned long long offset,
                                       unsigned long long size)
{
    InitializeStream(device, offset, size);
}

cQCompressedStream::~cQCompressedStream()
{
    // Discards, so a writer has to be closed with discard false beforehand; otherwise the
    // placeholder header from CreateStream stays on the device.
    CloseStream(true);
}

const char* cQCompressedStream::ErrorText(Error error)
{
    switch (error) {
    case Error::None: return "no error";
    case Error::NotAttached: return "stream not open in this direction";
    case Error::DeviceUnusable: return "device not open for this use";
    case Error::OffsetPastEnd: return "stream offset beyond the end of the device";
    case Error::SeekFailed: return "cannot position the device";
    case Error::ShortRead: return "short read";
    case Error::ShortWrite: return "short write";
    case Error::BadMagic: return "no stream header (bad magic)";
    case Error::BadHeader: return "stream header announces a size its chunk count cannot hold";
    case Error::SizeMismatch: return "chunks hold more or less data than the stream header announces";
    case Error::TooLong: return "stored length exceeds the recorded size";
    case Error::ChunkOutOfSequence: return "chunk index out of sequence";
    case Error::ChunkPastEnd: return "chunk runs past the end of the stream or the file";
    case Error::BadLengthPrefix: return "payload length prefix disagrees with the chunk header";
    case Error::OutOfMemory: return "out of memory";
    case Error::CompressFailed: return "compression failed";
    case Error::ChunkTooLarge: return "chunk too large";
    case Error::LengthMismatch: return "payload does not decompress to the announced length";
    }
    return "unknown error";
}

// Returns false so that callers can set the error and leave in one statement. It does not detach
// the device.
bool cQCompressedStream::Fail(Error error)
{
    mError = error;
    return false;
}

// Device positions are signed 64-bit, so a larger offset is refused instead of turning negative in
// the cast.
bool cQCompressedStream::SeekTo(unsigned long long offset)
{
    // Never trust the device's current position: the package and other streams share it.
    if (offset > static_cast<unsigned long long>(std::numeric_limits<qint64>::max()))
        return false;
    return mDevice->reset() && mDevice->seek(static_cast<qint64>(offset));
}

// Leaves mError alone. Assigning a new array to mPayload also gives back the chunk buffer, which
// is otherwise reused from chunk to chunk.
void cQCompressedStream::Reset()
{
    mWriting = false;
    mDevice = nullptr;
    mOffset = 0;
    mStoredLength = 0;
    mChunkCount = 0;
    mLastChunk = -1;
    mPosition = 0;
    mDataSize = 0;
    mDelivered = 0;
    mDeviceSize = 0;
    mAheadAt = 0;
    mPayload = QByteArray();
}

bool cQCompressedStream::InitializeStream(QIODevice& device, unsigned long long offset,
                                          unsigned long long size)
{
    // Drops whatever stream was attached, without writing its header. This clears mError too, so
    // an earlier error has to be read before attaching again.
    CloseStream(true);
    mError = Error::None;
    if (!device.isOpen() || !device.isReadable())
        return Fail(Error::DeviceUnusable);
    const qint64 deviceSize = device.size();
    // An offset equal to the device's size gets past this test; the header read below then comes
    // up short.
    if (deviceSize < 0 || offset > static_cast<unsigned long long>(deviceSize))
        return Fail(Error::OffsetPastEnd);

    // SeekTo works on mDevice, so it is set before the header is known to be good. Each failure
    // from here on must call Reset, or a half-attached stream would remain.
    mDevice = &device;
    if (!SeekTo(offset)) {
        Reset();
        return Fail(Error::SeekFailed);
    }
    // The first chunk's header comes with the stream's when the device holds it.
    unsigned char header[kHeaderSize + kChunkHeaderSize];
    // The subtraction cannot wrap, because the offset was checked against the device's size above.
    const qint64 wanted = static_cast<unsigned long long>(deviceSize) - offset >= sizeof header
        ? qint64(sizeof header)
        : qint64(kHeaderSize);
    const qint64 got = device.read(reinterpret_cast<char*>(header), wanted);
    // Also catches a read that returns -1.
    if (got < kHeaderSize) {
        Reset();
        return Fail(Error::ShortRead);
    }
    StreamFormat::StreamHeader parsed;
    // size is the caller's recorded size and caps the stored length the header may announce.
    const Error headerError = StreamFormat::ParseStreamHeader(header, size, parsed);
    if (headerError != Error::None) {
        Reset();
        return Fail(headerError);
    }

    mWriting = false;
    mOffset = offset;
    mChunkCount = parsed.chunkCount;
    mStoredLength = parsed.storedLength;
    mDataSize = parsed.dataSize;
    mDelivered = 0;
    mLastChunk = -1;
    // An absolute device position: where the next chunk's header starts.
    mPosition = offset + kHeaderSize;
    mDeviceSize = static_cast<unsigned long long>(deviceSize);
    mAheadAt = 0;
    // If fewer bytes came, mAheadAt stays 0 and FetchChunk reads the chunk header itself. 0 can
    // stand for "none kept" because a chunk header lies behind a stream header and so cannot start
    // at position 0.
    if (got == qint64(sizeof header)) {
        std::memcpy(mAhead, header + kHeaderSize, kChunkHeaderSize);
        mAheadAt = mPosition;
    }
    return true;
}

bool cQCompressedStream::CreateStream(QIODevice& device, unsigned long long offset)
{
    CloseStream(true);
    mError = Error::None;
    if (!device.isOpen() || !device.isWritable())
        return Fail(Error::DeviceUnusable);
    // An offset equal to the device's size is allowed and appends the stream.
    if (offset > static_cast<unsigned long long>(device.size()))
        return Fail(Error::OffsetPastEnd);

    mDevice = &device;
    if (!SeekTo(offset)) {
        Reset();
        return Fail(Error::SeekFailed);
    }
    // The real header is written over this one once the stream is closed.
    unsigned char header[kHeaderSize];
    // Reserves the header's space, since the chunk count and the totals are not known until the
    // last chunk is written.
    StreamFormat::WriteStreamHeader({}, header);
    if (device.write(reinterpret_cast<const char*>(header), kHeaderSize) != kHeaderSize) {
        Reset();
        return Fail(Error::ShortWrite);
    }

    mWriting = true;
    mOffset = offset;
    // Counts the stream header and every chunk with its header, but not the offset. While writing,
    // mPosition therefore equals mOffset + mStoredLength.
    mStoredLength = kHeaderSize;
    mChunkCount = 0;
    mDataSize = 0;
    mLastChunk = -1;
    mPosition = offset + kHeaderSize;
    return true;
}

bool cQCompressedStream::CompressPayload(const QByteArray& data, QByteArray& payload)
{
    // One state per thread lets the workers of ParallelChunkWriter compress at the same time
    // without a lock. The nothrow allocation turns lack of memory into a false result, and the
    // next call tries again.
    thread_local std::unique_ptr<Deflater> deflater;
    if (!deflater)
        deflater.reset(new (std::nothrow) Deflater);
    return deflater && deflater->Compress(data, payload);
}

bool cQCompressedStream::WriteData(QByteArray& data, unsigned long long* written)
{
    mError = Error::None;
    if (!mDevice || !mWriting)
        return Fail(Error::NotAttached);
    // Empty data adds no chunk; the call succeeds and reports the stored length so far.
    if (data.isEmpty()) {
        if (written)
            *written = mStoredLength;
        return true;
    }
    // A reader refuses chunks of more data than this.
    if (static_cast<unsigned long long>(data.size()) > StreamFormat::kMaxChunkData)
        return Fail(Error::ChunkTooLarge);
    if (!CompressPayload(data, mPayload))
        return Fail(Error::CompressFailed);
    return WritePayload(mPayload, static_cast<quint32>(data.size()), written);
}

// Takes a payload made by CompressPayload, length prefix included, and the length of the data it
// came from. A length of 0 writes nothing and still succeeds.
bool cQCompressedStream::WritePayload(const QByteArray& payload, quint32 length, unsigned long long* written)
{
    mError = Error::None;
    if (!mDevice || !mWriting)
        return Fail(Error::NotAttached);

    if (length > 0) {
        if (length > StreamFormat::kMaxChunkData
            || static_cast<unsigned long long>(payload.size()) > std::numeric_limits<quint32>::max())
            return Fail(Error::ChunkTooLarge);
        // Other users of the device may have moved it since the last chunk.
        if (!SeekTo(mPosition))
            return Fail(Error::SeekFailed);

        unsigned char chunkHeader[kChunkHeaderSize];
        // The count before this chunk serves as its index, so indexes run 0, 1, 2, the sequence
        // FetchChunk expects.
        StreamFormat::WriteChunkHeader({mChunkCount, static_cast<quint32>(payload.size()), length}, chunkHeader);
        if (mDevice->write(reinterpret_cast<const char*>(chunkHeader), kChunkHeaderSize)
            != kChunkHeaderSize)
            return Fail(Error::ShortWrite);
        if (mDevice->write(payload) != payload.size())
            return Fail(Error::ShortWrite);

        // Updated after both writes succeed. After a failed write the counters still describe the
        // complete chunks, and the next write starts at the same position.
        ++mChunkCount;
        ++mLastChunk;
        mPosition += kChunkHeaderSize + static_cast<unsigned long long>(payload.size());
        mStoredLength += kChunkHeaderSize + static_cast<unsigned long long>(payload.size());
        mDataSize += length;
    }

    if (written)
        *written = mStoredLength;
    return true;
}

// Reads and checks the next chunk without moving past it: the caller advances mLastChunk,
// mDelivered and mPosition once it has what it needs. False means either an error or the end of
// the stream; at the end mError is None and *end is true.
bool cQCompressedStream::FetchChunk(QByteArray& payload, quint32& length, unsigned long long& next, bool* end)
{
    if (end)
        *end = false;
    mError = Error::None;
    if (!mDevice || mWriting)
        return Fail(Error::NotAttached);
    // mLastChunk is -1 before the first chunk. With 3 chunks and mLastChunk at 2, 2 + 1 >= 3 marks
    // the end. The sum is taken in 64 bits so that it cannot overflow.
    if (static_cast<qint64>(mLastChunk) + 1 >= mChunkCount) {
        // The announced total can be compared only here, after the last chunk has added its length
        // to mDelivered.
        if (mDelivered != mDataSize)
            return Fail(Error::SizeMismatch);
        if (end)
            *end = true;
        return false;
    }

    // Everything the header says is checked against the stream's stored length and against the
    // device itself before anything is allocated or decompressed.
    const unsigned long long position = mPosition;
    // Where offset plus stored length would overflow, the limit becomes the largest value instead
    // of wrapping to a small one. The device's size still bounds the chunk in CheckChunkHeader.
    const unsigned long long limit = mStoredLength > std::numeric_limits<unsigned long long>::max() - mOffset
                                         ? std::numeric_limits<unsigned long long>::max()
                                         : mOffset + mStoredLength;
    if (!StreamFormat::ChunkHeaderFits(position, limit))
        return Fail(Error::ChunkPastEnd);

    unsigned char chunkHeader[kChunkHeaderSize];
    // The kept header counts only for the position it was read from. After Rewind it may belong to
    // a later chunk, and then the header is read from the device.
    if (mAheadAt != 0 && mAheadAt == position) {
        std::memcpy(chunkHeader, mAhead, kChunkHeaderSize);
    } else {
        if (!SeekTo(position))
            return Fail(Error::SeekFailed);
        if (mDevice->read(reinterpret_cast<char*>(chunkHeader), kChunkHeaderSize) != kChunkHeaderSize)
            return Fail(Error::ShortRead);
    }
    const StreamFormat::ChunkHeader chunk = StreamFormat::ParseChunkHeader(chunkHeader);
    const unsigned long long payloadStart = position + kChunkHeaderSize;
    const Error chunkError = StreamFormat::CheckChunkHeader(chunk, static_cast<qint64>(mLastChunk) + 1, payloadStart,
                                                            limit, static_cast<qint64>(mDeviceSize));
    if (chunkError != Error::None)
        return Fail(chunkError);
    const quint32 payloadLength = chunk.payloadLength;
    const quint32 uncompressedLength = chunk.uncompressedLength;

    // The payload and the next chunk's header in one read, when the next chunk lies within both
    // the stream and the device.
    const unsigned long long payloadEnd = payloadStart + payloadLength;
    // mLastChunk + 2 is the index of the chunk after this one: with 3 chunks and mLastChunk at 0,
    // chunk 1 is being read and 2 < 3, so chunk 2's header comes along. CheckChunkHeader has shown
    // that the payload ends within the device, so the last subtraction cannot wrap.
    const bool withNext = static_cast<qint64>(mLastChunk) + 2 < mChunkCount && payloadEnd < limit
        && limit - payloadEnd > kChunkHeaderSize && mDeviceSize - payloadEnd >= kChunkHeaderSize;
    const qint64 readLength = static_cast<qint64>(payloadLength) + (withNext ? kChunkHeaderSize : 0);
    try {
        // The size is bounded by the device, because the payload was checked to lie inside it.
        payload.resize(static_cast<qsizetype>(readLength));
    } catch (const std::bad_alloc&) {
        return Fail(Error::OutOfMemory);
    }
    if (!SeekTo(payloadStart))
        return Fail(Error::SeekFailed);
    if (mDevice->read(payload.data(), readLength) != readLength)
        return Fail(Error::ShortRead);
    if (withNext) {
        // Has to be copied out before the resize below cuts these bytes off the payload.
        std::memcpy(mAhead, payload.constData() + payloadLength, kChunkHeaderSize);
        mAheadAt = payloadEnd;
        payload.resize(static_cast<qsizetype>(payloadLength));
    }
    // The prefix is inside the payload, so this check has to wait until after the read, but it
    // still comes before the output is allocated.
    const Error prefixError =
        StreamFormat::CheckLengthPrefix(chunk, reinterpret_cast<const unsigned char*>(payload.constData()));
    if (prefixError != Error::None)
        return Fail(prefixError);

    // length and next are set on success alone; payload may already have changed when the call
    // fails.
    length = uncompressedLength;
    next = payloadEnd;
    return true;
}

// Returns its error instead of setting mError and uses no stream state, only the calling thread's
// decompressor. It does not read the prefix's value, which FetchChunk has already compared with
// the chunk header.
cQCompressedStream::Error cQCompressedStream::DecodePayload(const QByteArray& payload, quint32 length,
                                                            QByteArray& data)
{
    if (payload.size() < kLengthPrefixSize)
        return Error::LengthMismatch;
    // Empty data is stored as its length prefix alone, without a zlib stream.
    if (payload.size() == kLengthPrefixSize) {
        data.clear();
        return length == 0 ? Error::None : Error::LengthMismatch;
    }
    libdeflate_decompressor* decompressor = threadDecompressor();
    if (!decompressor)
        return Error::OutOfMemory;
    try {
        // Sized to exactly the announced length: a stream that yields more runs out of room and
        // fails, and one that yields less is caught by comparing produced.
        data.resize(static_cast<qsizetype>(length));
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
    size_t produced = 0;
    const libdeflate_result result = libdeflate_zlib_decompress(
        decompressor, payload.constData() + kLengthPrefixSize, static_cast<size_t>(payload.size() - kLengthPrefixSize),
        data.data(), static_cast<size_t>(length), &produced);
    if (result != LIBDEFLATE_SUCCESS || produced != length) {
        // Clears the output so that no partly decompressed data reaches the caller.
        data.clear();
        return Error::LengthMismatch;
    }
    return Error::None;
}

bool cQCompressedStream::ReadData(QByteArray& data, bool* end)
{
    quint32 length = 0;
    unsigned long long next = 0;
    // mPayload serves as the buffer for one chunk after another, which saves an allocation per
    // chunk.
    if (!FetchChunk(mPayload, length, next, end))
        return false;
    const Error error = DecodePayload(mPayload, length, data);
    if (error != Error::None)
        return Fail(error);
    // Moves on after decoding has succeeded, so a chunk that fails to decode remains the next one
    // to be read.
    ++mLastChunk;
    mDelivered += length;
    mPosition = next;
    return true;
}

// Hands out the compressed payload with its prefix, ready for DecodePayload. The position advances
// without decoding, and mDelivered grows by the announced length.
bool cQCompressedStream::ReadPayload(QByteArray& payload, quint32& length, bool* end)
{
    unsigned long long next = 0;
    if (!FetchChunk(payload, length, next, end))
        return false;
    ++mLastChunk;
    mDelivered += length;
    mPosition = next;
    return true;
}

bool cQCompressedStream::Rewind()
{
    mError = Error::None;
    if (!mDevice || mWriting)
        return Fail(Error::NotAttached);
    if (!SeekTo(mOffset + kHeaderSize))
        return Fail(Error::SeekFailed);
    // Back to the state after InitializeStream, using the header fields already parsed. mAheadAt
    // may stay as it is, since FetchChunk compares it with the position.
    mLastChunk = -1;
    mDelivered = 0;
    mPosition = mOffset + kHeaderSize;
    return true;
}

bool cQCompressedStream::CloseStream(bool discard)
{
    mError = Error::None;
    // Closing a stream that is not attached succeeds, so repeated calls do no harm.
    if (!mDevice)
        return true;

    // With discard, or without a single chunk, the placeholder header stays in place.
    if (mWriting && mChunkCount > 0 && !discard) {
        unsigned char header[kHeaderSize];
        StreamFormat::WriteStreamHeader({mChunkCount, mStoredLength, mDataSize}, header);
        // A failure here or in the write returns before Reset, so the stream stays attached and
        // closing can be tried again.
        if (!SeekTo(mOffset))
            return Fail(Error::SeekFailed);
        if (mDevice->write(reinterpret_cast<const char*>(header), kHeaderSize) != kHeaderSize)
            return Fail(Error::ShortWrite);
    }

    Reset();
    return true;
}
