// Hand-built package bytes for tests: headers, tables of contents and chunks written byte by byte
// and enciphered here, independently of the package library, so that each damaged or unusual
// package is a few lines of a test.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QtEndian>

#include <optional>

namespace RawPackage {

inline QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(value, bytes.data());
    return bytes;
}

inline QByteArray be64(quint64 value)
{
    QByteArray bytes(8, '\0');
    qToBigEndian<quint64>(value, bytes.data());
    return bytes;
}

// The key of a package file of `length` bytes (murmur3's 32-bit finalizer of the low 32 bits).
inline quint32 keyFor(quint64 length)
{
    quint32 h = static_cast<quint32>(length);
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

// XORs every byte with the key byte of its offset (key bytes most significant first).
inline QByteArray xorWithKey(QByteArray bytes, quint32 key, quint64 firstOffset = 0)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const quint64 offset = firstOffset + static_cast<quint64>(i);
        bytes[i] = static_cast<char>(bytes[i] ^ static_cast<char>(key >> (24 - 8 * (offset % 4))));
    }
    return bytes;
}

// Enciphers a whole plain package with the key of its own length.
inline QByteArray encipher(const QByteArray& plain)
{
    return xorWithKey(plain, keyFor(static_cast<quint64>(plain.size())));
}

inline QByteArray streamHeader(qint32 chunks, quint64 storedLength, quint64 dataSize,
                               const QByteArray& magic = "QCST")
{
    return magic + be32(static_cast<quint32>(chunks)) + be64(storedLength) + be64(dataSize);
}

inline QByteArray chunkHeader(qint32 index, quint32 payloadLength, quint32 uncompressedLength)
{
    return be32(static_cast<quint32>(index)) + be32(payloadLength) + be32(uncompressedLength);
}

// One well-formed chunk: header plus the data compressed at level 9.
inline QByteArray chunk(qint32 index, const QByteArray& data)
{
    const QByteArray payload = qCompress(data, 9);
    return chunkHeader(index, static_cast<quint32>(payload.size()), static_cast<quint32>(data.size()))
        + payload;
}

// A well-formed stream of one chunk per element of `pieces`, header values consistent.
inline QByteArray stream(const QList<QByteArray>& pieces)
{
    QByteArray chunks;
    quint64 dataSize = 0;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        chunks += chunk(static_cast<qint32>(i), pieces[i]);
        dataSize += static_cast<quint64>(pieces[i].size());
    }
    return streamHeader(static_cast<qint32>(pieces.size()), 24 + static_cast<quint64>(chunks.size()),
                        dataSize)
        + chunks;
}

// A table of contents: the document type and root named `name` around `body`.
inline QByteArray table(const QByteArray& body, const QByteArray& name = "KIVAUpdater")
{
    return "<!DOCTYPE " + name + ">\n<" + name + ">\n" + body + "</" + name + ">\n";
}

// A package assembled from its parts. Streams go after the 16-byte header in the order added;
// the header's table length and offset follow the parts unless overridden.
struct Builder
{
    QByteArray tag = "KIVA";
    QByteArray streams;
    QByteArray toc = table(" <Version value=\"16909060\" flags=\"0\"/>\n");
    std::optional<quint32> tableLength;
    std::optional<quint64> tableOffset;

    // Appends a stream and returns the file offset of its header.
    quint64 add(const QByteArray& streamBytes)
    {
        const quint64 offset = 16 + static_cast<quint64>(streams.size());
        streams += streamBytes;
        return offset;
    }

    QByteArray plain() const
    {
        const quint64 offset = 16 + static_cast<quint64>(streams.size());
        return tag.left(4) + be32(tableLength.value_or(static_cast<quint32>(toc.size())))
            + be64(tableOffset.value_or(offset)) + streams + toc;
    }

    QByteArray bytes() const { return encipher(plain()); }
};

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace RawPackage
