// Stream and chunk headers, from bytes and into them.
#include "StreamFormat.h"

#include <QtEndian>

#include <cstring>

namespace StreamFormat {
namespace {

constexpr char kMagic[4] = {'Q', 'C', 'S', 'T'};

// zlib's guaranteed upper bound on what its one-shot compression makes of `length` bytes.
constexpr unsigned long long compressedBound(unsigned long long length)
{
    // For 65536 bytes this gives 65536 + 16 + 4 + 0 + 13 = 65569. CheckLengthPrefix adds the
    // length prefix to it and refuses longer payloads.
    return length + (length >> 12) + (length >> 14) + (length >> 25) + 13;
}

// Deflate cannot expand data by more than 1032 to 1, so a payload of n bytes never decompresses
// to more than this.
constexpr unsigned long long kMaxInflateRatio = 1032;

} // namespace

Error ParseStreamHeader(const unsigned char bytes[cQCompressedStream::kHeaderSize], unsigned long long sizeLimit,
                        StreamHeader& header)
{
    if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0)
        return Error::BadMagic;
    // Parsed into a local, so the caller's header stays as it was on every failure.
    StreamHeader parsed;
    parsed.chunkCount = qFromBigEndian<qint32>(bytes + 4);
    parsed.storedLength = qFromBigEndian<quint64>(bytes + 8);
    parsed.dataSize = qFromBigEndian<quint64>(bytes + 16);
    // A limit of 0 means that no limit was recorded.
    if (sizeLimit != 0 && parsed.storedLength > sizeLimit)
        return Error::TooLong;
    // Must come before the cast to unsigned below, where a count of -1 would turn into a huge
    // number.
    if (parsed.chunkCount < 0)
        return Error::BadHeader;
    // Both are zero or neither is: chunks without data and data without chunks are refused alike.
    if ((parsed.chunkCount == 0) != (parsed.dataSize == 0))
        return Error::BadHeader;
    if (parsed.dataSize > static_cast<quint64>(parsed.chunkCount) * kMaxChunkData)
        return Error::BadHeader;
    header = parsed;
    return Error::None;
}

ChunkHeader ParseChunkHeader(const unsigned char bytes[cQCompressedStream::kChunkHeaderSize])
{
    ChunkHeader chunk;
    chunk.index = qFromBigEndian<qint32>(bytes);
    chunk.payloadLength = qFromBigEndian<quint32>(bytes + 4);
    chunk.uncompressedLength = qFromBigEndian<quint32>(bytes + 8);
    return chunk;
}

void WriteStreamHeader(const StreamHeader& header, unsigned char bytes[cQCompressedStream::kHeaderSize])
{
    std::memcpy(bytes, kMagic, sizeof kMagic);
    qToBigEndian<qint32>(header.chunkCount, bytes + 4);
    qToBigEndian<quint64>(header.storedLength, bytes + 8);
    qToBigEndian<quint64>(header.dataSize, bytes + 16);
}

void WriteChunkHeader(const ChunkHeader& chunk, unsigned char bytes[cQCompressedStream::kChunkHeaderSize])
{
    qToBigEndian<qint32>(chunk.index, bytes);
    qToBigEndian<quint32>(chunk.payloadLength, bytes + 4);
    qToBigEndian<quint32>(chunk.uncompressedLength, bytes + 8);
}

void WriteLengthPrefix(quint32 uncompressedLength, unsigned char prefix[kLengthPrefixSize])
{
    qToBigEndian<quint32>(uncompressedLength, prefix);
}

bool ChunkHeaderFits(unsigned long long position, unsigned long long limit)
{
    // The first test keeps the subtraction from wrapping. The strict comparison wants at least one
    // byte after the header, so a header ending exactly at the limit does not fit.
    return position < limit && limit - position > static_cast<unsigned long long>(cQCompressedStream::kChunkHeaderSize);
}

Error CheckChunkHeader(const ChunkHeader& chunk, qint64 expectedIndex, unsigned long long payloadStart,
                       unsigned long long limit, qint64 deviceSize)
{
    if (static_cast<qint64>(chunk.index) != expectedIndex)
        return Error::ChunkOutOfSequence;
    // Each subtraction follows a test that its result cannot drop below zero, where adding start
    // and length could overflow. With a start of 100 and a limit of 150, a length of 50 passes and
    // 51 is refused.
    if (payloadStart > limit || chunk.payloadLength > limit - payloadStart || deviceSize < 0
        || payloadStart > static_cast<unsigned long long>(deviceSize)
        || chunk.payloadLength > static_cast<unsigned long long>(deviceSize) - payloadStart)
        return Error::ChunkPastEnd;
    if (chunk.uncompressedLength > kMaxChunkData)
        return Error::ChunkTooLarge;
    // Guarantees that CheckLengthPrefix has a whole prefix to read.
    if (chunk.payloadLength < kLengthPrefixSize)
        return Error::BadLengthPrefix;
    return Error::None;
}

Error CheckLengthPrefix(const ChunkHeader& chunk, const unsigned char prefix[kLengthPrefixSize])
{
    // The announced length must be believable before DecodePayload allocates it. A payload of 12
    // bytes may announce at most 1032 * 12 = 12384 bytes; the constant's 64-bit type keeps that
    // product from overflowing.
    if (qFromBigEndian<quint32>(prefix) != chunk.uncompressedLength
        || chunk.payloadLength > kLengthPrefixSize + compressedBound(chunk.uncompressedLength)
        || chunk.uncompressedLength > kMaxInflateRatio * chunk.payloadLength)
        return Error::BadLengthPrefix;
    return Error::None;
}

} // namespace StreamFormat
