// cQPackage, writing side: building a package, compressing sources into streams, and finishing it
// with the table of contents, the final header and the cipher pass.
#include "cQPackage.h"

#include "BaseIODevice.h"
#include "FileIODevice.h"
#include "PackageCipher.h"
#include "ParallelChunkWriter.h"
#include "XmlText.h"
#include "cQCompressedStream.h"
#include "cQPackageFile.h"
#include "statusobject.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <new>

using TavexIODevice::BaseIODevice;
using TavexIODevice::FileIODevice;
using TavexSDK::SmartPtr;

namespace {

constexpr qint64 kCipherBlock = 65536;

} // namespace

bool cQPackage::Create(const char* path, int version, int flags)
{
    Close(true);
    mError = Error::None;
    mFileError.clear();

    auto fail = [this](Error error) {
        if (error == Error::FileOpenFailed || error == Error::FileWriteFailed)
            FailFile(error);
        else
            Fail(error);
        Close(true);
        return false;
    };

    // A package name that is no XML name would give a table of contents no reader can parse.
    if (!XmlText::IsName(mName))
        return fail(Error::InvalidText);

    mFile = std::make_unique<cQPackageFile>(path);
    if (!mFile->open(QIODevice::ReadWrite | QIODevice::Truncate))
        return fail(Error::FileOpenFailed);

    char header[PackageFormat::kHeaderSize] = {};
    std::memcpy(header, &mTag, 4);
    if (mFile->write(header, PackageFormat::kHeaderSize) != PackageFormat::kHeaderSize)
        return fail(Error::FileWriteFailed);
    mFile->mEndOffset = static_cast<quint64>(mFile->pos());

    QDomDocument document(mName);
    QDomElement root = document.createElement(mName);
    document.appendChild(root);
    QDomElement versionElement = document.createElement(QStringLiteral("Version"));
    versionElement.setAttribute(QStringLiteral("value"), static_cast<qlonglong>(version));
    versionElement.setAttribute(QStringLiteral("flags"), static_cast<qlonglong>(flags));
    root.appendChild(versionElement);
    mFile->mDocument = document;
    mFile->mRoot = root;
    return true;
}

bool cQPackage::SetAttribute(const char* name, const QString& value)
{
    mError = Error::None;
    if (!mFile)
        return Fail(Error::NotOpen);
    const QString elementName = QStringLiteral("Attribute_%1").arg(QString::fromUtf8(name));
    if (!XmlText::IsName(elementName) || !XmlText::IsText(value))
        return Fail(Error::InvalidText);
    QDomElement element = mFile->mDocument.createElement(elementName);
    if (element.isNull())
        return Fail(Error::InvalidText);
    element.setAttribute(QStringLiteral("value"), value);
    mFile->mRoot.appendChild(element);
    return true;
}

bool cQPackage::SetAttribute(const char* name, int value)
{
    return SetAttribute(name, QStringLiteral("%1").arg(value));
}

bool cQPackage::AddStream(const QString& name, const SmartPtr<BaseIODevice>& device,
                          const char* tag, int version, int flags)
{
    mError = Error::None;
    mFileError.clear();
    if (!IsWriting())
        return Fail(Error::NotOpen);
    unsigned long long sourceSize = 0;
    if (!device || !device->getSize(&sourceSize))
        return Fail(Error::SourceUnusable);
    const QString tagText = QString::fromUtf8(tag);
    if (!XmlText::IsText(tagText) || !XmlText::IsText(name))
        return Fail(Error::InvalidText);

    const quint64 offset = mFile->mEndOffset;
    QDomElement entry = mFile->mDocument.createElement(QStringLiteral("SourceFile"));
    entry.setAttribute(QStringLiteral("tag"), tagText);
    entry.setAttribute(QStringLiteral("name"), name);
    entry.setAttribute(QStringLiteral("offset"), static_cast<qulonglong>(offset));
    entry.setAttribute(QStringLiteral("version"), static_cast<qlonglong>(version));
    entry.setAttribute(QStringLiteral("flags"), static_cast<qlonglong>(flags));

    cQCompressedStream stream;
    if (!stream.CreateStream(*mFile, offset))
        return FailFile(Error::StreamFailed);

    // What a failed stream wrote past the end offset is overwritten by the next stream or the
    // table of contents, and cut off when the package is finished.
    // The file's reason is taken before the stream lets go: positioning the file clears it.
    auto fail = [this, &stream](Error error) {
        const bool result = error == Error::StreamFailed ? FailFile(error) : Fail(error);
        stream.CloseStream(true);
        return result;
    };

    QByteArray chunk;
    try {
        chunk.reserve(kChunkSize);
    } catch (const std::bad_alloc&) {
        return fail(Error::OutOfMemory);
    }
    // With more than one thread the chunks are compressed side by side and written in order.
    std::unique_ptr<ParallelChunkWriter> parallel;
    if (mThreads > 1)
        parallel = std::make_unique<ParallelChunkWriter>(stream, mThreads);

    if (mStatus)
        mStatus->reportProgress(0, sourceSize);
    unsigned long long sourceOffset = 0;
    unsigned long long remaining = sourceSize;
    while (remaining > 0) {
        const unsigned int length =
            static_cast<unsigned int>(std::min<unsigned long long>(kChunkSize, remaining));
        chunk.resize(length);
        unsigned int done = 0;
        if (!device->readBytes(sourceOffset, length, chunk.data(), &done) || done != length) {
            parallel.reset();
            return fail(Error::SourceReadFailed);
        }
        if (!(parallel ? parallel->WriteData(chunk) : stream.WriteData(chunk, nullptr))) {
            parallel.reset();
            return fail(Error::StreamFailed);
        }
        sourceOffset += length;
        remaining -= length;
        if (mStatus)
            mStatus->reportProgress(sourceOffset, sourceSize);
    }

    if (parallel) {
        const bool finished = parallel->Finish();
        parallel.reset();
        if (!finished)
            return fail(Error::StreamFailed);
    }

    const qint64 endPosition = mFile->pos();
    if (endPosition < 0 || static_cast<quint64>(endPosition) != offset + stream.GetStoredLength())
        return fail(Error::StreamFailed);

    // The reader takes the recorded size as a bound on the stored length, so data that does not
    // compress must record the stored length, not the smaller source length.
    const unsigned long long storedLength = stream.GetStoredLength();
    entry.setAttribute(QStringLiteral("size"),
                       static_cast<qulonglong>(std::max(sourceSize, storedLength)));

    // Closing writes the stream's final header; without it the entry would point at a stream
    // that claims to have no chunks.
    if (!stream.CloseStream(false)) {
        FailFile(Error::StreamFailed);
        stream.CloseStream(true);
        return false;
    }
    mFile->mRoot.appendChild(entry);
    mFile->mEndOffset = static_cast<quint64>(endPosition);
    return true;
}

bool cQPackage::AddFile(const char* path, const char* tag, int version, int flags)
{
    mError = Error::None;
    if (!IsWriting())
        return Fail(Error::NotOpen);
    SmartPtr<FileIODevice> file(new FileIODevice(path, 1));
    if (!file->openDevice())
        return Fail(Error::SourceUnusable);
    const QString name = QFileInfo(QFile::decodeName(path)).fileName();
    const SmartPtr<BaseIODevice> device(file);
    return AddStream(name, device, tag, version, flags);
}

bool cQPackage::Finish()
{
    const QByteArray text = mFile->mDocument.toByteArray(1);
    if (text.isEmpty())
        return Fail(Error::BadTable);
    // A table its readers would refuse (too long, too many parts) is not written.
    mTableError = PackageFormat::CheckTableShape(text);
    if (mTableError != PackageFormat::TableError::None)
        return Fail(Error::BadTable);

    const quint64 tableOffset = mFile->mEndOffset;
    unsigned char header[PackageFormat::kHeaderSize];
    PackageFormat::WriteHeader(reinterpret_cast<const char*>(&mTag), {static_cast<quint32>(text.size()), tableOffset},
                               header);

    if (!mFile->reset() || !mFile->seek(static_cast<qint64>(tableOffset))
        || mFile->write(text) != text.size())
        return FailFile(Error::FileWriteFailed);
    if (!mFile->reset()
        || mFile->write(reinterpret_cast<const char*>(header), PackageFormat::kHeaderSize) != PackageFormat::kHeaderSize)
        return FailFile(Error::FileWriteFailed);
    // Bytes left past the table by a failed stream would change the length and so the key.
    if (!mFile->resize(static_cast<qint64>(tableOffset) + text.size()))
        return FailFile(Error::FileWriteFailed);

    return EncryptPackage(static_cast<long>(ComputeCryptKey()));
}

bool cQPackage::EncryptPackage(long key)
{
    if (!IsWriting())
        return Fail(Error::NotOpen);
    const quint32 cipherKey = static_cast<quint32>(key);
    if (cipherKey == 0)
        return true;

    std::unique_ptr<char[]> block(new (std::nothrow) char[kCipherBlock]);
    if (!block)
        return Fail(Error::OutOfMemory);

    // The package file's own key is 0 while writing, so these reads see the bytes as stored.
    const qint64 fileSize = mFile->size();
    for (qint64 offset = 0; offset < fileSize;) {
        const qint64 length = std::min(kCipherBlock, fileSize - offset);
        if (!mFile->reset() || !mFile->seek(offset) || mFile->read(block.get(), length) != length)
            return FailFile(Error::FileReadFailed);
        PackageCipher::Apply(cipherKey, static_cast<quint64>(offset), block.get(), length);
        if (!mFile->reset() || !mFile->seek(offset) || mFile->write(block.get(), length) != length)
            return FailFile(Error::FileWriteFailed);
        offset += length;
    }
    return true;
}
