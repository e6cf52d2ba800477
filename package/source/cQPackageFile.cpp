// cQPackageFile: deciphers on read; everything else is the plain file.
#include "cQPackageFile.h"

#include "PackageCipher.h"

// Deciphers bytes as they are read, using the key and each read's file offset, so reading can
// start anywhere. Writes go out unchanged, and a key of 0 makes reads plain too. It also finds
// table entries by tag.
cQPackageFile::cQPackageFile(const char* path) : QFile(QFile::decodeName(path)) {}

cQPackageFile::~cQPackageFile() = default;

bool cQPackageFile::open(OpenMode mode)
{
    return QFile::open(mode | QIODevice::Unbuffered);
}

QDomElement cQPackageFile::FindFileTag(const char* tag) const
{
    const QString wanted = QString::fromUtf8(tag);
    for (QDomElement entry = mRoot.firstChildElement(QStringLiteral("SourceFile")); !entry.isNull();
         entry = entry.nextSiblingElement(QStringLiteral("SourceFile"))) {
        if (entry.attribute(QStringLiteral("tag")) == wanted)
            return entry;
    }
    // A null element, whose attributes all read as the caller's defaults.
    return {};
}

qint64 cQPackageFile::readData(char* data, qint64 maxSize)
{
    // Unbuffered, the device position is the file offset the underlying read starts at.
    const qint64 start = pos();
    const qint64 delivered = QFile::readData(data, maxSize);
    if (mKey != 0 && delivered > 0)
        PackageCipher::Apply(mKey, static_cast<quint64>(start), data, delivered);
    return delivered;
}

qint64 cQPackageFile::writeData(const char* data, qint64 length)
{
    qint64 written = 0;
    while (written < length) {
        const qint64 now = QFile::writeData(data + written, length - written);
        // An error after partial progress returns the bytes already written; the error value
        // itself is returned only when nothing was written.
        if (now <= 0)
            return written > 0 ? written : now;
        written += now;
    }
    return written;
}

qint64 cQPackageFile::readLineData(char* data, qint64 maxSize)
{
    // The base version reads through readData, so lines are deciphered as well.
    return QIODevice::readLineData(data, maxSize);
}
