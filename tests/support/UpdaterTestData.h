// Packages and images for the updater's tests, assembled byte by byte so that each damaged or
// unusual package is a few lines.
#pragma once

#include "RawPackage.h"

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>
#include <QString>

#include <optional>

namespace UpdaterTest {

constexpr int kChunk = 65536;

// Mixed data: stretches of noise, of text and of zeros, so that chunks compress differently.
inline QByteArray image(int size, quint32 seed = 1)
{
    QRandomGenerator random(seed);
    QByteArray data;
    data.reserve(size);
    int part = 0;
    while (data.size() < size) {
        const int length = std::min<int>(size - data.size(), 5000 + int(random.bounded(20000)));
        switch (part++ % 3) {
        case 0:
            for (int i = 0; i < length; ++i)
                data.append(char(random.bounded(256)));
            break;
        case 1:
            for (int i = 0; i < length; ++i)
                data.append("KIVA tool partition "[i % 20]);
            break;
        default:
            data.append(QByteArray(length, '\0'));
        }
    }
    return data;
}

inline QList<QByteArray> pieces(const QByteArray& image)
{
    QList<QByteArray> result;
    for (int offset = 0; offset < image.size(); offset += kChunk)
        result.append(image.mid(offset, kChunk));
    return result;
}

// The image as a well-formed stream of 64 KiB chunks.
inline QByteArray stream(const QByteArray& image)
{
    return RawPackage::stream(pieces(image));
}

// The same stream with chunk `damaged` failing its zlib check (its last payload byte flipped).
inline QByteArray damagedStream(const QByteArray& image, int damaged)
{
    const QList<QByteArray> parts = pieces(image);
    QByteArray chunks;
    quint64 dataSize = 0;
    for (int i = 0; i < parts.size(); ++i) {
        QByteArray chunk = RawPackage::chunk(i, parts[i]);
        if (i == damaged)
            chunk[chunk.size() - 1] = char(chunk[chunk.size() - 1] ^ 0x5A);
        chunks += chunk;
        dataSize += quint64(parts[i].size());
    }
    return RawPackage::streamHeader(int(parts.size()), 24 + quint64(chunks.size()), dataSize) + chunks;
}

// A well-formed stream whose header declares another data size than its chunks hold.
inline QByteArray streamDeclaring(const QByteArray& image, quint64 declared)
{
    QByteArray bytes = stream(image);
    return RawPackage::streamHeader(int(pieces(image).size()), quint64(bytes.size()), declared) + bytes.mid(24);
}

struct Package
{
    std::optional<int> version = 0x01020304;
    int flags = 0;
    QList<QPair<QByteArray, QByteArray>> attributes;
    std::optional<QByteArray> toolPart; // the stream's bytes, when the package has the entry

    QByteArray bytes() const
    {
        RawPackage::Builder builder;
        QByteArray body;
        if (version)
            body += " <Version value=\"" + QByteArray::number(*version) + "\" flags=\"" + QByteArray::number(flags)
                + "\"/>\n";
        for (const auto& [name, value] : attributes)
            body += " <Attribute_" + name + " value=\"" + value + "\"/>\n";
        if (toolPart) {
            const quint64 offset = builder.add(*toolPart);
            body += " <SourceFile tag=\"ToolPart\" name=\"toolpart.img\" offset=\"" + QByteArray::number(offset)
                + "\" size=\"" + QByteArray::number(toolPart->size()) + "\" version=\"1\" flags=\"0\"/>\n";
        }
        builder.toc = RawPackage::table(body);
        return builder.bytes();
    }

    bool write(const QString& path) const { return RawPackage::writeFile(path, bytes()); }
};

} // namespace UpdaterTest
