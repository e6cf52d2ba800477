// The compressed stream's header and chunk headers read from bytes in memory and written into
// them, and the checks that decide whether what they announce can be true. Pure functions shared
// by the reader, the writer, the tests and the fuzzers.
#pragma once

#include "cQCompressedStream.h"

#include <QtGlobal>

namespace StreamFormat {

using Error = cQCompressedStream::Error;

// The writer compresses its sources this many bytes at a time; no chunk holds more.
constexpr quint32 kMaxChunkData = 65536;
constexpr int kLengthPrefixSize = 4;

struct StreamHeader
{
    qint32 chunkCount = 0;
    quint64 storedLength = 0; // header included
    quint64 dataSize = 0;
};

struct ChunkHeader
{
    qint32 index = 0;
    quint32 payloadLength = 0;
    quint32 uncompressedLength = 0;
};

// The 24 header bytes. `sizeLimit` (0 for none) bounds the stored length. BadMagic, TooLong, or
// BadHeader when the chunk count is negative or cannot carry the announced data size (no chunks
// but data, chunks but no data, more data than its chunks can hold).
Error ParseStreamHeader(const unsigned char bytes[cQCompressedStream::kHeaderSize], unsigned long long sizeLimit,
                        StreamHeader& header);

ChunkHeader ParseChunkHeader(const unsigned char bytes[cQCompressedStream::kChunkHeaderSize]);

// The bytes the two parsers above read back as `header` and `chunk`. A stream still being written
// carries the header of no chunks and no data.
void WriteStreamHeader(const StreamHeader& header, unsigned char bytes[cQCompressedStream::kHeaderSize]);
void WriteChunkHeader(const ChunkHeader& chunk, unsigned char bytes[cQCompressedStream::kChunkHeaderSize]);
// The payload's length prefix: how many bytes its zlib stream inflates to.
void WriteLengthPrefix(quint32 uncompressedLength, unsigned char prefix[kLengthPrefixSize]);

// Whether the chunk that starts at `position` fits: `limit` is where the stream's stored length
// ends, `deviceSize` where the device ends. Checked before the chunk header is read.
bool ChunkHeaderFits(unsigned long long position, unsigned long long limit);

// The chunk header against the expected index and the room left for its payload, which starts at
// `payloadStart`. ChunkOutOfSequence, ChunkPastEnd, ChunkTooLarge or BadLengthPrefix.
Error CheckChunkHeader(const ChunkHeader& chunk, qint64 expectedIndex, unsigned long long payloadStart,
                       unsigned long long limit, qint64 deviceSize);

// The payload's own 4-byte length prefix against the chunk header, and the payload length against
// what deflate can make of that much data (and the reverse).
Error CheckLengthPrefix(const ChunkHeader& chunk, const unsigned char prefix[kLengthPrefixSize]);

} // namespace StreamFormat
