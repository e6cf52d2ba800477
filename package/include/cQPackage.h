// cQPackage: the enciphered package file, a container of compressed streams with an XML table of
// contents carrying the package version, its attributes and one entry per stream.
//
// File layout (big-endian numbers, the whole file XORed with a key derived from its length):
//   0   tag (4 ASCII bytes)      4   table length (32)      8   table offset (64)
//   16  the streams, back to back
//   table offset: the table of contents, ending exactly at the end of the file.
#pragma once

#include "PackageFormat.h"
#include "smartpointer"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>

class cQCompressedStream;
class cQPackageFile;

namespace KivaPlatform {
class PrivateCopy;
}
namespace TavexIODevice {
class BaseIODevice;
}
namespace TavexSDK {
class statusObject;
}

class cQPackage
{
public:
    // Flag bit of the package flags that marks an OEM package.
    static constexpr int kOemFlag = 0x40000000;
    // Entries' sources are compressed this many bytes at a time.
    static constexpr unsigned int kChunkSize = 65536;

    // Why the last Open, Create, AddStream, AddFile or finishing Close failed.
    enum class Error {
        None,
        NotOpen,          // the package is closed, or not open for writing
        FileOpenFailed,   // the package file cannot be opened (or created)
        FileReadFailed,
        FileWriteFailed,
        EmptyFile,        // the file holds no bytes at all
        NotAPackage,      // too short, wrong tag, or the header does not match the file's length
        BadTable,         // the table of contents is not the package's XML document
        OutOfMemory,
        InvalidText,      // a name, tag or value that the table of contents cannot carry
        SourceUnusable,   // the source device or file cannot be opened or sized
        SourceReadFailed, // the source delivered fewer bytes than asked
        StreamFailed,     // the compressed stream could not be written
    };

    // One SourceFile entry of the table of contents as recorded; -1 for a missing offset or size.
    struct Entry
    {
        QString tag;
        QString name;
        qint64 offset = -1;
        qint64 size = -1;
        int version = -1;
        int flags = 0;
    };

    // The tag as a 32-bit number of four ASCII letters, the first the most significant: "KIVA".
    static constexpr int MakeTag(const char (&letters)[5])
    {
        return static_cast<int>((static_cast<quint32>(static_cast<unsigned char>(letters[0])) << 24)
                                | (static_cast<quint32>(static_cast<unsigned char>(letters[1])) << 16)
                                | (static_cast<quint32>(static_cast<unsigned char>(letters[2])) << 8)
                                | static_cast<quint32>(static_cast<unsigned char>(letters[3])));
    }

    cQPackage(int tag, const char* name);
    ~cQPackage();

    cQPackage(const cQPackage&) = delete;
    cQPackage& operator=(const cQPackage&) = delete;

    // Reading.

    // Opens and validates the package at `path`; whatever was open is closed first.
    bool Open(const char* path);
    // Opens the package from a private copy of its file, which the package keeps for as long as it
    // is open; another package opened from the same copy reads the very same bytes. Without a copy
    // it fails as a file that cannot be opened, with whyNone as the file's error.
    bool OpenCopy(std::shared_ptr<const KivaPlatform::PrivateCopy> copy, const QString& whyNone = {});
    // The copy the package was opened from; null when it was opened by path.
    std::shared_ptr<const KivaPlatform::PrivateCopy> Copy() const { return mCopy; }
    // A package being written is finished (table of contents, header, cipher) unless `discard`
    // is set; otherwise the package is only closed. Closing a closed package returns true.
    bool Close(bool discard);

    // -1 when the package is closed or the version is not recorded.
    int GetVersion();
    // 0 when the package is closed or the flags are not recorded.
    int GetFlags();
    // The first attribute of that name; false when the package is closed or has none.
    bool GetAttribute(const char* name, QString& value);
    // As the text form, converted in base 10 (0 when not a number).
    bool GetAttribute(const char* name, int& value);
    // The stream recorded under `tag`: -1 when the package is closed or there is no such entry.
    int GetFileVersion(const char* tag);
    // 0 when the package is closed or there is no such entry.
    int GetFileFlags(const char* tag);
    // Attaches `stream`, for reading, to the stream recorded under `tag` (the first such entry).
    bool OpenFileStream(const char* tag, cQCompressedStream& stream);

    // The key for the package file at its current length; 0 when no file is open.
    quint32 ComputeCryptKey();

    // Every attribute (name without its prefix, value) and every entry, in document order.
    QList<QPair<QString, QString>> GetAttributes() const;
    QList<Entry> GetEntries() const;
    // Attaches `stream` to the stream an entry of GetEntries() records.
    bool OpenEntryStream(const Entry& entry, cQCompressedStream& stream);

    bool IsOpen() const { return mFile != nullptr; }
    Error LastError() const { return mError; }
    // The file's own description of the last file error, when there was one.
    QString LastFileError() const { return mFileError; }
    // What was wrong with the table of contents when the last Open failed with BadTable.
    PackageFormat::TableError LastTableError() const { return mTableError; }
    // The last error in a few words, with the file's own reason or what was wrong with the table
    // where there is one: "cannot open: No such file or directory".
    QString ErrorText() const;

    // Writing.

    // Starts a new package at `path`, created or emptied.
    bool Create(const char* path, int version, int flags);
    // Adds an attribute element; a second call for one name adds a second element.
    bool SetAttribute(const char* name, const QString& value);
    bool SetAttribute(const char* name, int value);
    // Compresses the whole contents of an open device into a new stream recorded under `tag`.
    bool AddStream(const QString& name,
                   const TavexSDK::SmartPtr<TavexIODevice::BaseIODevice>& device,
                   const char* tag, int version, int flags);
    // Adds a file as a stream, recorded under the file's name (the last component of `path`).
    bool AddFile(const char* path, const char* tag, int version, int flags);
    // XORs the whole file in place with `key` (a 32-bit key; 0 changes nothing).
    bool EncryptPackage(long key);

    // Receives (bytes compressed, source size) while AddStream runs; null for none. Not owned.
    void SetStatusObject(TavexSDK::statusObject* status) { mStatus = status; }
    // How many threads AddStream compresses on (at least 1, the default). The package's bytes are
    // the same for every count.
    void SetThreads(int threads) { mThreads = threads < 1 ? 1 : threads; }
    int GetThreads() const { return mThreads; }

private:
    bool IsWriting() const;
    bool Fail(Error error);
    bool FailFile(Error error);
    bool Finish();
    bool AttachStream(qint64 offset, qint64 size, cQCompressedStream& stream);

    std::unique_ptr<cQPackageFile> mFile;
    std::shared_ptr<const KivaPlatform::PrivateCopy> mCopy;
    quint32 mTag; // big-endian: its bytes in memory are the file's first four bytes
    QString mName;
    TavexSDK::statusObject* mStatus = nullptr;
    int mThreads = 1;
    Error mError = Error::None;
    QString mFileError;
    PackageFormat::TableError mTableError = PackageFormat::TableError::None;
};
