// cQCompressedStream: a run of independently compressed chunks behind a 24-byte header, stored
// in any seekable QIODevice, written and read one chunk at a time.
//
// Layout (big-endian): "QCST", chunk count (32), stored length (64, header included), data size
// (64); then per chunk: index (32), payload length (32), uncompressed length (32), payload (the
// chunk as qCompress gives it at level 9: its length in 4 big-endian bytes, then a zlib stream).
#pragma once

#include <QByteArray>
#include <QIODevice>


class cQCompressedStream
{
public:
    // Why the last operation failed; None after a success and after the end of the chunks.
    enum class Error {
        None,
        NotAttached,        // no device, or a reading call on a writing stream (or the reverse)
        DeviceUnusable,     // device not open, not readable or not writable as needed
        OffsetPastEnd,      // the stream's offset lies beyond the end of the device
        SeekFailed,
        ShortRead,
        ShortWrite,
        BadMagic,
        TooLong,            // the stored length exceeds the room the caller allows
        ChunkOutOfSequence, // a chunk header carries the wrong index
        ChunkPastEnd,       // a chunk runs past the stream's stored length or the device's end
        BadLengthPrefix,    // the payload's own length prefix disagrees with the chunk header
        OutOfMemory,
        CompressFailed,
        ChunkTooLarge,      // more data in one chunk than its 32-bit length fields can hold
        LengthMismatch,     // the payload does not decompress to the announced length
        BadHeader,          // the chunk count cannot carry the announced data size, or is negative
        SizeMismatch,       // the chunks hold more or less data than the header announces
    };

    static constexpr int kHeaderSize = 24;
    static constexpr int kChunkHeaderSize = 12;

    cQCompressedStream();
    // Attaches for reading as InitializeStream does; the outcome is only visible through IsOpen.
    cQCompressedStream(QIODevice& device, unsigned long long offset, unsigned long long size);
    ~cQCompressedStream();

    cQCompressedStream(const cQCompressedStream&) = delete;
    cQCompressedStream& operator=(const cQCompressedStream&) = delete;

    // Attaches for reading to the stream header at `offset`. A non-zero `size` is the most bytes
    // the stream may occupy; 0 sets no limit.
    bool InitializeStream(QIODevice& device, unsigned long long offset, unsigned long long size);
    // Starts a new, empty stream for writing at `offset`.
    bool CreateStream(QIODevice& device, unsigned long long offset);

    // The total uncompressed length, known from the header as soon as the stream is attached.
    unsigned long long GetSize() const { return mDataSize; }

    // Delivers the next chunk, decompressed. False with *end true when every chunk has been read
    // and they held the announced size; false with *end false on an error, after which the same
    // chunk is tried again.
    bool ReadData(QByteArray& data, bool* end);
    // The next chunk as stored, checked as ReadData checks it but not decoded, for decoding on
    // another thread with DecodePayload. Moves on to the following chunk; same results as ReadData.
    // `length` receives the chunk's uncompressed length.
    bool ReadPayload(QByteArray& payload, quint32& length, bool* end);
    // Decodes a payload that ReadPayload delivered into `data` (exactly `length` bytes). Safe to
    // call from several threads at once. None, OutOfMemory or LengthMismatch.
    static Error DecodePayload(const QByteArray& payload, quint32 length, QByteArray& data);
    // Appends `data` as one chunk (nothing for an empty array) and reports the stored length so far.
    bool WriteData(QByteArray& data, unsigned long long* written);
    // Compresses one chunk into the payload WriteData would store for it. Safe to call from several
    // threads at once; the same data always gives the same payload.
    static bool CompressPayload(const QByteArray& data, QByteArray& payload);
    // Appends a chunk whose payload CompressPayload made from `length` bytes, as WriteData does.
    bool WritePayload(const QByteArray& payload, quint32 length, unsigned long long* written);
    // Goes back to the first chunk of a stream open for reading.
    bool Rewind();
    // Detaches. A writing stream with at least one chunk first rewrites its header with the final
    // values unless `discard` is set; if that fails the stream stays attached.
    bool CloseStream(bool discard);

    bool IsOpen() const { return mDevice != nullptr; }
    bool IsWriting() const { return mWriting; }
    unsigned long long GetOffset() const { return mOffset; }
    unsigned long long GetStoredLength() const { return mStoredLength; }
    int GetChunkCount() const { return mChunkCount; }
    // Index of the last chunk read or written, -1 before the first.
    int GetLastChunk() const { return mLastChunk; }
    Error LastError() const { return mError; }
    static const char* ErrorText(Error error);

private:
    class Deflater;

    bool Fail(Error error);
    bool SeekTo(unsigned long long offset);
    void Reset();
    // Reads and checks the next chunk's header and payload into `payload` without moving on;
    // `next` receives where the following chunk starts.
    bool FetchChunk(QByteArray& payload, quint32& length, unsigned long long& next, bool* end);

    bool mWriting = false;
    QIODevice* mDevice = nullptr;
    unsigned long long mOffset = 0;
    unsigned long long mStoredLength = 0;
    int mChunkCount = 0;
    int mLastChunk = -1;
    unsigned long long mPosition = 0;
    unsigned long long mDataSize = 0;
    unsigned long long mDelivered = 0; // reading: data in the chunks read since the first
    // Reading: the device's size when the stream was attached, and the header of the chunk at
    // mAheadAt, read together with the payload before it (0: none).
    unsigned long long mDeviceSize = 0;
    unsigned long long mAheadAt = 0;
    unsigned char mAhead[kChunkHeaderSize] = {};
    Error mError = Error::None;
    // One payload buffer reused for every chunk.
    QByteArray mPayload;
};
