// A read-only block device whose contents are computed from the byte offset, so tests can use
// sources of any size (gigabytes included) without storing them, and check data read back
// against the same function. It can be told to deliver short reads from some offset on.
#pragma once

#include "BaseIODevice.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <optional>

namespace KivaTest {

enum class Content {
    Zeros,
    Random, // does not compress
    Mixed,  // 1 MiB regions in turn: random, text, zeros, a short repeating pattern
};

namespace detail {

inline quint64 splitmix(quint64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

inline unsigned char randomByte(quint64 offset)
{
    return static_cast<unsigned char>(splitmix(offset >> 3) >> (8 * (offset & 7)));
}

} // namespace detail

// The byte at `offset` of a source of this kind.
inline unsigned char generatedByte(Content content, quint64 offset)
{
    switch (content) {
    case Content::Zeros:
        return 0;
    case Content::Random:
        return detail::randomByte(offset);
    case Content::Mixed:
        switch ((offset >> 20) % 4) {
        case 0: return detail::randomByte(offset);
        case 1: {
            static const char words[] = "block device package stream chunk header table version ";
            const quint64 word = detail::splitmix(offset >> 6) % 5;
            return static_cast<unsigned char>(words[(offset + word * 7) % (sizeof words - 1)]);
        }
        case 2: return 0;
        default: return static_cast<unsigned char>("KIVA\x01\x02\x03\x04"[offset & 7]);
        }
    }
    return 0;
}

inline void generate(Content content, quint64 offset, void* buffer, std::size_t length)
{
    auto* out = static_cast<unsigned char*>(buffer);
    if (content == Content::Zeros) {
        std::memset(out, 0, length);
        return;
    }
    for (std::size_t i = 0; i < length; ++i)
        out[i] = generatedByte(content, offset + i);
}

inline QByteArray generated(Content content, quint64 offset, std::size_t length)
{
    QByteArray bytes(static_cast<qsizetype>(length), Qt::Uninitialized);
    generate(content, offset, bytes.data(), length);
    return bytes;
}

// Writes a generated source of `size` bytes to a file, 1 MiB at a time.
inline bool writeGeneratedFile(const QString& path, Content content, quint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (quint64 offset = 0; offset < size;) {
        const std::size_t length = static_cast<std::size_t>(std::min<quint64>(1 << 20, size - offset));
        const QByteArray bytes = generated(content, offset, length);
        if (file.write(bytes) != bytes.size())
            return false;
        offset += length;
    }
    return true;
}

class GeneratedIODevice : public TavexIODevice::BaseIODevice
{
public:
    GeneratedIODevice(Content content, unsigned long long size) : mContent(content), mSize(size) {}
    ~GeneratedIODevice() override { closeDevice(); }

    bool openDevice() override
    {
        if (!isOpened()) {
            BaseIODevice::openDevice();
            mBlockSize = 1;
            mNbBlocks = mSize;
            return true;
        }
        return BaseIODevice::openDevice();
    }

    // Reads covering this offset stop just before it (a source that ends early).
    void shortReadAt(unsigned long long offset) { mShortAt = offset; }

    bool readBlocks(unsigned long long block, unsigned int count, void* buffer,
                    unsigned int* done) override
    {
        return readBytes(block, count, buffer, done);
    }

    bool writeBlocks(unsigned long long, unsigned int, const void*, unsigned int*) override
    {
        return false;
    }

    bool readBytes(unsigned long long offset, unsigned int length, void* buffer,
                   unsigned int* done) override
    {
        if (done)
            *done = 0;
        if (!isOpened())
            return false;
        unsigned long long end = std::min<unsigned long long>(mSize, offset + length);
        if (mShortAt && *mShortAt >= offset && *mShortAt < end)
            end = *mShortAt;
        if (offset < end)
            generate(mContent, offset, buffer, static_cast<std::size_t>(end - offset));
        if (done)
            *done = static_cast<unsigned int>(offset < end ? end - offset : 0);
        return true;
    }

private:
    Content mContent;
    unsigned long long mSize;
    std::optional<unsigned long long> mShortAt;
};

} // namespace KivaTest
