// Reads a finished package file back by hand (decipher, header, table of contents, chunk headers)
// without the package library, so that tests check the written bytes against the layout itself.
#pragma once

#include "RawPackage.h"

#include <QDomDocument>
#include <QList>
#include <QtEndian>

struct PackageLayout
{
    struct Stream
    {
        qint32 chunkCount = 0;
        quint64 storedLength = 0; // as the header says
        quint64 dataSize = 0;
        // Should equal storedLength when the header is right. For one chunk with a 30-byte payload
        // the walk gives 24 + 12 + 30 = 66.
        quint64 walkedLength = 0; // 24 + 12 + payload over the chunks actually found
        QList<quint32> chunkLengths;
        QByteArray headerBytes;
    };

    QByteArray plain;
    QByteArray tag;
    quint32 tableLength = 0;
    quint64 tableOffset = 0;
    QByteArray table;
    QDomDocument document;

    static PackageLayout read(const QString& path)
    {
        PackageLayout layout;
        const QByteArray bytes = RawPackage::readFile(path);
        // Enciphering again deciphers, because the cipher is an XOR and the key depends on the
        // length, which is the same for both forms.
        layout.plain = RawPackage::encipher(bytes);
        // Without a full 16-byte header just the plain bytes are filled in and the other fields
        // keep their defaults.
        if (layout.plain.size() < 16)
            return layout;
        const auto* p = reinterpret_cast<const uchar*>(layout.plain.constData());
        layout.tag = layout.plain.left(4);
        layout.tableLength = qFromBigEndian<quint32>(p + 4);
        layout.tableOffset = qFromBigEndian<quint64>(p + 8);
        // The table is taken up to the end of the file and not cut to tableLength, so a test can
        // compare the two and find stray bytes.
        layout.table = layout.plain.mid(static_cast<qsizetype>(layout.tableOffset));
        layout.document.setContent(layout.table, false);
        return layout;
    }

    // Returns the first entry with exactly this tag, or a null element if there is none.
    QDomElement entry(const QString& tag) const
    {
        for (QDomElement e = document.documentElement().firstChildElement("SourceFile"); !e.isNull();
             e = e.nextSiblingElement("SourceFile"))
            if (e.attribute("tag") == tag)
                return e;
        return {};
    }

    // Works on the raw bytes, so at least 24 of them must follow the offset. Numbers are
    // big-endian: the chunk count is at 4, the stored length at 8 and the data size at 16.
    Stream stream(quint64 offset) const
    {
        Stream s;
        const auto* p = reinterpret_cast<const uchar*>(plain.constData());
        s.headerBytes = plain.mid(static_cast<qsizetype>(offset), 24);
        s.chunkCount = qFromBigEndian<qint32>(p + offset + 4);
        s.storedLength = qFromBigEndian<quint64>(p + offset + 8);
        s.dataSize = qFromBigEndian<quint64>(p + offset + 16);
        quint64 at = offset + 24;
        // Stops early if fewer than 12 bytes are left for the next chunk header, so chunkLengths
        // can hold fewer entries than chunkCount announces.
        for (qint32 i = 0; i < s.chunkCount && at + 12 <= static_cast<quint64>(plain.size()); ++i) {
            const quint32 payload = qFromBigEndian<quint32>(p + at + 4);
            s.chunkLengths.append(qFromBigEndian<quint32>(p + at + 8));
            at += 12 + payload;
        }
        s.walkedLength = at - offset;
        return s;
    }
};
