// cQPackage, reading side: opening and validating a package and reading its table of contents.
#include "cQPackage.h"

#include "PackageCipher.h"
#include "PackageFormat.h"
#include "cQCompressedStream.h"
#include "cQPackageFile.h"

#include "PrivateCopy.h"

#include <QtEndian>

#include <cstring>
#include <new>

namespace {

const QString kAttributePrefix = QStringLiteral("Attribute_");

qint64 numberAttribute(const QDomElement& element, const QString& name, qint64 fallback)
{
    // A missing attribute gives the fallback; text that is not a number gives 0, because
    // toLongLong returns 0 when it fails.
    return element.attribute(name, QString::number(fallback)).toLongLong(nullptr, 10);
}

} // namespace

// mTag is stored so that its bytes in memory follow the file's order on any machine: 0x41424344
// lies there as "ABCD". Open passes those bytes to ParseHeader.
cQPackage::cQPackage(int tag, const char* name)
    : mTag(qToBigEndian(static_cast<quint32>(tag))), mName(QString::fromUtf8(name))
{
}

cQPackage::~cQPackage()
{
    // Discards, so a package being written has to be closed with discard false beforehand to be
    // finished.
    Close(true);
}

bool cQPackage::Fail(Error error)
{
    mError = error;
    return false;
}

// Copies the device's message now, because closing the package destroys mFile and the message with
// it.
bool cQPackage::FailFile(Error error)
{
    if (mFile)
        mFileError = mFile->errorString();
    return Fail(error);
}

QString cQPackage::ErrorText() const
{
    switch (mError) {
    case Error::None: return QStringLiteral("no error");
    case Error::NotOpen: return QStringLiteral("package not open for writing");
    case Error::FileOpenFailed: return QStringLiteral("cannot open: %1").arg(mFileError);
    case Error::FileReadFailed: return QStringLiteral("read error: %1").arg(mFileError);
    case Error::FileWriteFailed: return QStringLiteral("write error: %1").arg(mFileError);
    case Error::EmptyFile: return QStringLiteral("empty file");
    case Error::NotAPackage:
        return QStringLiteral("not a package of this tag, or its length has changed (truncated or extended)");
    case Error::BadTable:
        return QStringLiteral("table of contents unreadable: %1")
            .arg(QLatin1String(PackageFormat::TableErrorText(mTableError)));
    case Error::OutOfMemory: return QStringLiteral("out of memory");
    case Error::InvalidText: return QStringLiteral("text that XML cannot carry");
    case Error::SourceUnusable: return QStringLiteral("source cannot be opened");
    case Error::SourceReadFailed: return QStringLiteral("source ended early or could not be read");
    case Error::StreamFailed: return QStringLiteral("cannot write the stream: %1").arg(mFileError);
    }
    return QStringLiteral("unknown error");
}

bool cQPackage::IsWriting() const
{
    return mFile && mFile->isOpen() && mFile->isWritable();
}

bool cQPackage::Open(const char* path)
{
    Close(true);
    mError = Error::None;
    mFileError.clear();
    mTableError = PackageFormat::TableError::None;

    // The order matters: the message is taken from mFile before Close destroys it. Close with
    // discard true leaves mError and mFileError alone, so the caller can still read them.
    auto fail = [this](Error error) {
        if (error == Error::FileOpenFailed || error == Error::FileReadFailed)
            FailFile(error);
        else
            Fail(error);
        Close(true);
        return false;
    };

    mFile = std::make_unique<cQPackageFile>(path);
    if (!mFile->open(QIODevice::ReadOnly))
        return fail(Error::FileOpenFailed);
    // The key is computed from the file's length, so the file must be open first, and the key must
    // be set before the header is read.
    mFile->SetKey(ComputeCryptKey());

    const qint64 fileSize = mFile->size();
    if (fileSize == 0)
        return fail(Error::EmptyFile);
    char header[PackageFormat::kHeaderSize];
    const qint64 got = mFile->read(header, PackageFormat::kHeaderSize);
    if (got < 0)
        return fail(Error::FileReadFailed);
    PackageFormat::Header layout;
    // Just the bytes that arrived are passed on, so a file shorter than a header is left for
    // ParseHeader to judge.
    if (fileSize < 0
        || !PackageFormat::ParseHeader(QByteArrayView(header, got), reinterpret_cast<const char*>(&mTag),
                                       static_cast<quint64>(fileSize), layout))
        return fail(Error::NotAPackage);
    const quint64 tableLength = layout.tableLength;
    // Checked before the allocation, so that a header cannot demand an arbitrarily large buffer.
    if (tableLength > PackageFormat::kMaxTableLength) {
        mTableError = PackageFormat::TableError::TooLarge;
        return fail(Error::BadTable);
    }

    // The nothrow form reports lack of memory as a null pointer. An empty table still gets one
    // byte.
    std::unique_ptr<char[]> table(new (std::nothrow) char[tableLength == 0 ? 1 : tableLength]);
    if (!table)
        return fail(Error::OutOfMemory);
    if (!mFile->reset() || !mFile->seek(static_cast<qint64>(layout.tableOffset)))
        return fail(Error::FileReadFailed);
    const qint64 tableRead = mFile->read(table.get(), static_cast<qint64>(tableLength));
    if (tableRead < 0)
        return fail(Error::FileReadFailed);
    // Fewer bytes than the header announced means that the file and its header do not belong
    // together.
    if (static_cast<quint64>(tableRead) != tableLength)
        return fail(Error::NotAPackage);

    QDomDocument document;
    QDomElement root;
    // The result is kept in a member so that ErrorText can say what was wrong with the table.
    mTableError = PackageFormat::ParseTable(QByteArrayView(table.get(), static_cast<qsizetype>(tableLength)),
                                            mName, document, root);
    table.reset();
    if (mTableError != PackageFormat::TableError::None)
        return fail(Error::BadTable);

    // Set after every check has passed. Until then a failure closes the file, so the getters find
    // no package rather than a half-read one.
    mFile->mDocument = document;
    mFile->mRoot = root;
    mFile->mEndOffset = static_cast<quint64>(fileSize);
    return true;
}

bool cQPackage::Close(bool discard)
{
    if (!mFile)
        return true;
    bool result = true;
    // Finish runs when the package is writable and not being discarded. Its result is returned,
    // but the file is closed and released either way.
    if (IsWriting() && !discard) {
        mError = Error::None;
        mFileError.clear();
        result = Finish();
    }
    mFile->close();
    mFile.reset();
    // Released after the file, so the private copy outlasts the open handle on it.
    mCopy.reset();
    return result;
}

bool cQPackage::OpenCopy(std::shared_ptr<const KivaPlatform::PrivateCopy> copy, const QString& whyNone)
{
    if (!copy) {
        // Closed first, so the previous package does not stay open behind the error, as with a
        // failed Open.
        Close(true);
        mFileError = whyNone;
        return Fail(Error::FileOpenFailed);
    }
    if (!Open(copy->path().c_str()))
        return false;
    // Stored after Open, because Open calls Close, which resets mCopy. Until then the parameter
    // keeps the copy alive; if Open fails, this reference to it goes when the function returns.
    mCopy = std::move(copy);
    return true;
}

int cQPackage::GetVersion()
{
    if (!mFile)
        return -1;
    // A null element yields the default, so a table without a Version element also gives -1. Text
    // that is not a number gives 0.
    return mFile->mRoot.firstChildElement(QStringLiteral("Version"))
        .attribute(QStringLiteral("value"), QStringLiteral("-1"))
        .toInt(nullptr, 10);
}

int cQPackage::GetFlags()
{
    if (!mFile)
        return 0;
    return mFile->mRoot.firstChildElement(QStringLiteral("Version"))
        .attribute(QStringLiteral("flags"), QStringLiteral("0"))
        .toInt(nullptr, 10);
}

// When the attribute is missing, value is left as it was; an element without a value attribute
// gives an empty string and true.
bool cQPackage::GetAttribute(const char* name, QString& value)
{
    if (!mFile)
        return false;
    const QDomElement element =
        mFile->mRoot.firstChildElement(kAttributePrefix + QString::fromUtf8(name));
    if (element.isNull())
        return false;
    value = element.attribute(QStringLiteral("value"), QString());
    return true;
}

bool cQPackage::GetAttribute(const char* name, int& value)
{
    QString text;
    const bool found = GetAttribute(name, text);
    // Unlike the string form, this sets value even when nothing is found: it becomes 0, as it does
    // for text that is not a number. The return value tells a missing attribute from a stored 0.
    value = text.toInt(nullptr, 10);
    return found;
}

int cQPackage::GetFileVersion(const char* tag)
{
    if (!mFile)
        return -1;
    // An unknown tag and an entry without a version both give -1.
    return mFile->FindFileTag(tag)
        .attribute(QStringLiteral("version"), QStringLiteral("-1"))
        .toInt(nullptr, 10);
}

int cQPackage::GetFileFlags(const char* tag)
{
    if (!mFile)
        return 0;
    return mFile->FindFileTag(tag)
        .attribute(QStringLiteral("flags"), QStringLiteral("0"))
        .toInt(nullptr, 10);
}

bool cQPackage::OpenFileStream(const char* tag, cQCompressedStream& stream)
{
    if (!mFile)
        return false;
    const QDomElement entry = mFile->FindFileTag(tag);
    if (entry.isNull())
        return false;
    // A missing offset or size becomes -1, which AttachStream refuses.
    return AttachStream(numberAttribute(entry, QStringLiteral("offset"), -1),
                        numberAttribute(entry, QStringLiteral("size"), -1), stream);
}

bool cQPackage::OpenEntryStream(const Entry& entry, cQCompressedStream& stream)
{
    if (!mFile)
        return false;
    return AttachStream(entry.offset, entry.size, stream);
}

bool cQPackage::AttachStream(qint64 offset, qint64 size, cQCompressedStream& stream)
{
    // Other negative offsets become huge in the cast below, and InitializeStream refuses them as
    // past the end.
    if (offset == -1 || size == -1)
        return false;
    // The stream keeps a pointer to mFile, so it must not be read after the package has been
    // closed.
    return stream.InitializeStream(*mFile, static_cast<unsigned long long>(offset),
                                   static_cast<unsigned long long>(size));
}

quint32 cQPackage::ComputeCryptKey()
{
    if (!mFile || !mFile->isOpen())
        return 0;
    return PackageCipher::KeyForLength(static_cast<quint64>(mFile->size()));
}

QList<QPair<QString, QString>> cQPackage::GetAttributes() const
{
    QList<QPair<QString, QString>> attributes;
    if (!mFile)
        return attributes;
    for (QDomElement element = mFile->mRoot.firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        // Strips the prefix that GetAttribute puts in front of a name: "Attribute_Author" is
        // listed as "Author". Other elements, such as Version and SourceFile, are skipped.
        const QString tagName = element.tagName();
        if (tagName.startsWith(kAttributePrefix))
            attributes.append({tagName.mid(kAttributePrefix.size()),
                               element.attribute(QStringLiteral("value"), QString())});
    }
    return attributes;
}

QList<cQPackage::Entry> cQPackage::GetEntries() const
{
    QList<Entry> entries;
    if (!mFile)
        return entries;
    for (QDomElement element = mFile->mRoot.firstChildElement(QStringLiteral("SourceFile"));
         !element.isNull(); element = element.nextSiblingElement(QStringLiteral("SourceFile"))) {
        Entry entry;
        entry.tag = element.attribute(QStringLiteral("tag"));
        entry.name = element.attribute(QStringLiteral("name"));
        // Entries without an offset or size are listed too, with -1; OpenEntryStream later returns
        // false for them.
        entry.offset = numberAttribute(element, QStringLiteral("offset"), -1);
        entry.size = numberAttribute(element, QStringLiteral("size"), -1);
        entry.version = element.attribute(QStringLiteral("version"), QStringLiteral("-1")).toInt(nullptr, 10);
        entry.flags = element.attribute(QStringLiteral("flags"), QStringLiteral("0")).toInt(nullptr, 10);
        entries.append(entry);
    }
    return entries;
}
