// cQPackageFile: the package's file. Every byte read through it is deciphered by its file offset.
#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QFile>

class cQPackage;

class cQPackageFile : public QFile
{
public:
    // The path is handed to the file unchanged; a relative path resolves against the current
    // directory. The key starts at 0: reads deliver the bytes as stored.
    explicit cQPackageFile(const char* path);
    ~cQPackageFile() override;

    // Always opens unbuffered, so that the position seen by readData is the true file offset of the
    // bytes it delivers (a read-ahead buffer would shift it). The file's other open overloads
    // (on a FILE* or a descriptor) stay hidden for that reason.
    bool open(OpenMode mode) override;

    // The first SourceFile element of the table of contents whose tag equals `tag` exactly; a null
    // element if there is none.
    QDomElement FindFileTag(const char* tag) const;

    void SetKey(quint32 key) { mKey = key; }
    quint32 GetKey() const { return mKey; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    // Writes until everything is written or the system refuses, so that a short write (a full
    // disk, a file size limit) always leaves the system's reason in errorString().
    qint64 writeData(const char* data, qint64 length) override;
    // The file's own line reader would bypass readData and deliver enciphered bytes.
    qint64 readLineData(char* data, qint64 maxSize) override;

private:
    friend class cQPackage;

    quint32 mKey = 0;
    // Reading: the file's size. Writing: where the next stream or the table of contents goes.
    quint64 mEndOffset = 0;
    QDomDocument mDocument;
    QDomElement mRoot;
};
