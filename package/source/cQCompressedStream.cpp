// cQCompressedStream: chunked qCompress streams, written and read one chunk at a time.
#include "cQCompressedStream.h"

#include "StreamFormat.h"

#include <QtEndian>

#include <zlib.h>

#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr char kMagic[4] = {'Q', 'C', 'S', 'T'};
constexpr int kCompressionLevel = 9;
constexpr int kLengthPrefixSize = 4;

} // namespace

// Compresses chunks into exactly what qCompress(data, 9) gives, but with one zlib state kept for
// the whole stream: qCompress sets up and frees about 270 KiB of state per call, and the heap
// handing that memory back and forth to the system cost a third of the writer's time.
class cQCompressedStream::Deflater
{
public:
    Deflater() { mReady = deflateInit(&mZ, kCompressionLevel) == Z_OK; }
    ~Deflater()
    {
        if (mReady)
            deflateEnd(&mZ);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // `payload` receives the data's length (4 bytes, big-endian) followed by the zlib stream.
    bool Compress(const QByteArray& data, QByteArray& payload)
    {
        if (!mReady || deflateReset(&mZ) != Z_OK)
            return false;
        const uLong bound = deflateBound(&mZ, static_cast<uLong>(data.size()));
        payload.resize(static_cast<qsizetype>(kLengthPrefixSize + bound));
        qToBigEndian<quint32>(static_cast<quint32>(data.size()), payload.data());
        mZ.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        mZ.avail_in = static_cast<uInt>(data.size());
        mZ.next_out = reinterpret_cast<Bytef*>(payload.data() + kLengthPrefixSize);
        mZ.avail_out = static_cast<uInt>(bound);
        // With the whole input and deflateBound's room, one call finishes the stream.
        if (deflate(&mZ, Z_FINISH) != Z_STREAM_END)
            return false;
        payload.resize(static_cast<qsizetype>(kLengthPrefixSize + mZ.total_out));
        return true;
    }

private:
    z_stream mZ{};
    bool mReady = false;
};

cQCompressedStream::cQCompressedStream() = default;

cQCompressedStream::cQCompressedStream(QIODevice& device, unsigned long long offset,
                                       unsigned long long size)
{
    InitializeStream(device, offset, size);
}

cQCompressedStream::~cQCompressedStream()
{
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
    case Error::TooLong: return "stored length exceeds the recorded size";
    case Error::ChunkOutOfSequence: return "chunk index out of sequence";
    case Error::ChunkPastEnd: return "chunk runs past the end of the stream or the file";
    case Error::BadLengthPrefix: return "payload length prefix disagrees with the chunk header";
    case Error::OutOfMemory: return "out of memory";
    case Error::CompressFailed: return "compression failed";
    case Error::ChunkTooLarge: return "chunk too large";
    case Error::LengthMismatch: return "payload does not decompress to the announced length";
    case Error::BadHeader: return "stream header announces a size its chunk count cannot hold";
    case Error::SizeMismatch: return "chunks hold more or less data than the stream header announces";
    }
    return "unknown error";
}

bool cQCompressedStream::Fail(Error error)
{
    mError = error;
    return false;
}

bool cQCompressedStream::SeekTo(unsigned long long offset)
{
    // Never trust the device's current position: the package and other streams share it.
    if (offset > static_cast<unsigned long long>(std::numeric_limits<qint64>::max()))
        return false;
    return mDevice->reset() && mDevice->seek(static_cast<qint64>(offset));
}

void cQCompressedStream::Reset()
{
    mWriting = false;
    mDevice = nullptr;
    mOffset = 0;
    mStoredLength = 0;
    mChunkCount = 0;
    mLastChunk = -1;
    mPosition = 0;
    mBuffer.reset();
    mBufferCapacity = 0;
    mDataSize = 0;
    mDelivered = 0;
    mDeflater.reset();
    mPayload = QByteArray();
}

bool cQCompressedStream::InitializeStream(QIODevice& device, unsigned long long offset,
                                          unsigned long long size)
{
    CloseStream(true);
    mError = Error::None;
    if (!device.isOpen() || !device.isReadable())
        return Fail(Error::DeviceUnusable);
    if (offset > static_cast<unsigned long long>(device.size()))
        return Fail(Error::OffsetPastEnd);

    mDevice = &device;
    if (!SeekTo(offset)) {
        Reset();
        return Fail(Error::SeekFailed);
    }
    unsigned char header[kHeaderSize];
    if (device.read(reinterpret_cast<char*>(header), kHeaderSize) != kHeaderSize) {
        Reset();
        return Fail(Error::ShortRead);
    }
    StreamFormat::StreamHeader parsed;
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
    mPosition = offset + kHeaderSize;
    mBuffer.reset();
    mBufferCapacity = 0;
    return true;
}

bool cQCompressedStream::CreateStream(QIODevice& device, unsigned long long offset)
{
    CloseStream(true);
    mError = Error::None;
    if (!device.isOpen() || !device.isWritable())
        return Fail(Error::DeviceUnusable);
    if (offset > static_cast<unsigned long long>(device.size()))
        return Fail(Error::OffsetPastEnd);

    mDevice = &device;
    if (!SeekTo(offset)) {
        Reset();
        return Fail(Error::SeekFailed);
    }
    char header[kHeaderSize] = {};
    std::memcpy(header, kMagic, sizeof kMagic);
    if (device.write(header, kHeaderSize) != kHeaderSize) {
        Reset();
        return Fail(Error::ShortWrite);
    }

    mWriting = true;
    mOffset = offset;
    mStoredLength = kHeaderSize;
    mChunkCount = 0;
    mDataSize = 0;
    mLastChunk = -1;
    mPosition = offset + kHeaderSize;
    return true;
}

bool cQCompressedStream::WriteData(QByteArray& data, unsigned long long* written)
{
    mError = Error::None;
    if (!mDevice || !mWriting)
        return Fail(Error::NotAttached);

    if (!data.isEmpty()) {
        // A reader refuses chunks of more data than this.
        if (static_cast<unsigned long long>(data.size()) > StreamFormat::kMaxChunkData)
            return Fail(Error::ChunkTooLarge);
        if (!mDeflater)
            mDeflater.reset(new (std::nothrow) Deflater);
        if (!mDeflater)
            return Fail(Error::OutOfMemory);
        QByteArray& payload = mPayload;
        if (!mDeflater->Compress(data, payload))
            return Fail(Error::CompressFailed);
        if (static_cast<unsigned long long>(payload.size()) > std::numeric_limits<quint32>::max())
            return Fail(Error::ChunkTooLarge);
        if (!SeekTo(mPosition))
            return Fail(Error::SeekFailed);

        unsigned char chunkHeader[kChunkHeaderSize];
        qToBigEndian<qint32>(mChunkCount, chunkHeader);
        qToBigEndian<quint32>(static_cast<quint32>(payload.size()), chunkHeader + 4);
        qToBigEndian<quint32>(static_cast<quint32>(data.size()), chunkHeader + 8);
        if (mDevice->write(reinterpret_cast<const char*>(chunkHeader), kChunkHeaderSize)
            != kChunkHeaderSize)
            return Fail(Error::ShortWrite);
        if (mDevice->write(payload) != payload.size())
            return Fail(Error::ShortWrite);

        ++mChunkCount;
        ++mLastChunk;
        mPosition = static_cast<unsigned long long>(mDevice->pos());
        mStoredLength += kChunkHeaderSize + static_cast<unsigned long long>(payload.size());
        mDataSize += static_cast<unsigned long long>(data.size());
    }

    if (written)
        *written = mStoredLength;
    return true;
}

bool cQCompressedStream::ReadData(QByteArray& data, bool* end)
{
    if (end)
        *end = false;
    mError = Error::None;
    if (!mDevice || mWriting)
        return Fail(Error::NotAttached);
    if (static_cast<qint64>(mLastChunk) + 1 >= mChunkCount) {
        if (mDelivered != mDataSize)
            return Fail(Error::SizeMismatch);
        if (end)
            *end = true;
        return false;
    }
    if (!SeekTo(mPosition))
        return Fail(Error::SeekFailed);

    // Everything the header says is checked against the stream's stored length and against the
    // device itself before anything is allocated or decompressed.
    const unsigned long long position = static_cast<unsigned long long>(mDevice->pos());
    const unsigned long long limit = mStoredLength > std::numeric_limits<unsigned long long>::max() - mOffset
                                         ? std::numeric_limits<unsigned long long>::max()
                                         : mOffset + mStoredLength;
    if (!StreamFormat::ChunkHeaderFits(position, limit))
        return Fail(Error::ChunkPastEnd);

    unsigned char chunkHeader[kChunkHeaderSize];
    if (mDevice->read(reinterpret_cast<char*>(chunkHeader), kChunkHeaderSize) != kChunkHeaderSize)
        return Fail(Error::ShortRead);
    const StreamFormat::ChunkHeader chunk = StreamFormat::ParseChunkHeader(chunkHeader);
    const Error chunkError = StreamFormat::CheckChunkHeader(chunk, static_cast<qint64>(mLastChunk) + 1,
                                                            position + kChunkHeaderSize, limit, mDevice->size());
    if (chunkError != Error::None)
        return Fail(chunkError);
    const quint32 payloadLength = chunk.payloadLength;
    const quint32 uncompressedLength = chunk.uncompressedLength;

    unsigned char prefix[kLengthPrefixSize];
    if (mDevice->read(reinterpret_cast<char*>(prefix), kLengthPrefixSize) != kLengthPrefixSize)
        return Fail(Error::ShortRead);
    const Error prefixError = StreamFormat::CheckLengthPrefix(chunk, prefix);
    if (prefixError != Error::None)
        return Fail(prefixError);

    if (mBufferCapacity < payloadLength) {
        mBuffer.reset();
        mBufferCapacity = 0;
        mBuffer.reset(new (std::nothrow) char[payloadLength]);
        if (!mBuffer)
            return Fail(Error::OutOfMemory);
        mBufferCapacity = payloadLength;
    }
    std::memcpy(mBuffer.get(), prefix, kLengthPrefixSize);
    const qint64 rest = static_cast<qint64>(payloadLength) - kLengthPrefixSize;
    if (mDevice->read(mBuffer.get() + kLengthPrefixSize, rest) != rest)
        return Fail(Error::ShortRead);

    data = qUncompress(reinterpret_cast<const uchar*>(mBuffer.get()),
                       static_cast<qsizetype>(payloadLength));
    if (static_cast<unsigned long long>(data.size()) != uncompressedLength)
        return Fail(Error::LengthMismatch);

    ++mLastChunk;
    mDelivered += uncompressedLength;
    mPosition = static_cast<unsigned long long>(mDevice->pos());
    return true;
}

bool cQCompressedStream::Rewind()
{
    mError = Error::None;
    if (!mDevice || mWriting)
        return Fail(Error::NotAttached);
    if (!SeekTo(mOffset + kHeaderSize))
        return Fail(Error::SeekFailed);
    mLastChunk = -1;
    mDelivered = 0;
    mPosition = mOffset + kHeaderSize;
    return true;
}

bool cQCompressedStream::CloseStream(bool discard)
{
    mError = Error::None;
    if (!mDevice)
        return true;

    if (mWriting && mChunkCount > 0 && !discard) {
        unsigned char header[kHeaderSize];
        std::memcpy(header, kMagic, sizeof kMagic);
        qToBigEndian<qint32>(mChunkCount, header + 4);
        qToBigEndian<quint64>(mStoredLength, header + 8);
        qToBigEndian<quint64>(mDataSize, header + 16);
        if (!SeekTo(mOffset))
            return Fail(Error::SeekFailed);
        if (mDevice->write(reinterpret_cast<const char*>(header), kHeaderSize) != kHeaderSize)
            return Fail(Error::ShortWrite);
    }

    Reset();
    return true;
}
