// A whole package file from bytes: opened as the updater opens it, every entry's stream decoded.
#include "cQCompressedStream.h"
#include "cQPackage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QtGlobal>

#include <cstddef>
#include <cstdint>

// Damaged payloads make zlib's wrapper print a warning for each input: silence Qt's messages.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The package reads a file by path; one file in a private folder is rewritten for each input.
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/kiva-fuzz-XXXXXX"));
    static const QString path = folder.filePath(QStringLiteral("input.cab"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }

    cQPackage package(cQPackage::MakeTag("KIVA"), "KIVAUpdater");
    if (!package.Open(QFile::encodeName(path).constData()))
        return 0;
    package.GetVersion();
    package.GetFlags();
    QString text;
    int number = 0;
    package.GetAttribute("OEMPkgTitle", text);
    package.GetAttribute("OEMPkgTitle", number);
    package.GetAttributes();
    package.GetFileVersion("ToolPart");
    package.GetFileFlags("ToolPart");
    for (const cQPackage::Entry& entry : package.GetEntries()) {
        cQCompressedStream stream;
        if (!package.OpenEntryStream(entry, stream))
            continue;
        QByteArray chunk;
        bool end = false;
        while (stream.ReadData(chunk, &end)) {
        }
    }
    cQCompressedStream stream;
    package.OpenFileStream("ToolPart", stream);
    return 0;
}
