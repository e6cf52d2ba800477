#include "UpdaterPackage.h"

#include "ParallelChunkReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace UpdaterPackage {

QStringList defaultPaths(const QStringList& folders)
{
    QStringList paths{QLatin1String(kFileName), QLatin1String(kHiddenFileName)};
    for (const QString& folder : folders) {
        const QDir dir(folder);
        paths << dir.filePath(QLatin1String(kFileName)) << dir.filePath(QLatin1String(kHiddenFileName));
    }
    return paths;
}

QString installedDataFolder()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(KIVA_DATA_FROM_PROGRAMS));
}

QString searchReport(const QString& folder)
{
    const QDir dir(folder);
    QString report = QCoreApplication::translate("cKIVAUpdater", "Looked for %1 and %2 in %3.")
                         .arg(QLatin1String(kFileName), QLatin1String(kHiddenFileName), QDir::toNativeSeparators(folder));
    bool anyFound = false;
    for (const char* name : {kFileName, kHiddenFileName}) {
        const QString path = dir.filePath(QLatin1String(name));
        if (!QFileInfo::exists(path))
            continue;
        anyFound = true;
        cQPackage package(kTag, kName);
        QString reason;
        if (QFileInfo(path).isDir()) {
            reason = QCoreApplication::translate("cKIVAUpdater", "is a folder");
        } else if (package.Open(QFile::encodeName(path).constData())) {
            reason = package.GetVersion() == -1
                         ? QCoreApplication::translate("cKIVAUpdater", "has no version")
                         : QCoreApplication::translate("cKIVAUpdater", "opens");
        } else if (package.LastError() == cQPackage::Error::FileOpenFailed
                   || package.LastError() == cQPackage::Error::FileReadFailed) {
            reason = QCoreApplication::translate("cKIVAUpdater", "cannot be read: %1").arg(package.LastFileError());
        } else if (package.LastError() == cQPackage::Error::EmptyFile) {
            reason = QCoreApplication::translate("cKIVAUpdater", "is an empty file");
        } else {
            reason = QCoreApplication::translate("cKIVAUpdater",
                                                 "is not a KIVA updater package, or is damaged or truncated");
        }
        report += QLatin1Char('\n') + QLatin1String(name) + QStringLiteral(": ") + reason;
    }
    if (!anyFound)
        report += QLatin1Char('\n') + QCoreApplication::translate("cKIVAUpdater", "Neither file is there.");
    return report;
}

QString titleFormat(cQPackage& package)
{
    if (package.GetFlags() & cQPackage::kOemFlag) {
        QString title;
        if (package.GetAttribute(kOemTitleAttribute, title))
            return title;
        return QCoreApplication::translate("cKIVAUpdater", "KIVA updater - OEM package %1.%2.%3 (build %4)");
    }
    return QCoreApplication::translate("cKIVAUpdater", "KIVA updater - package %1.%2.%3 (build %4)");
}

QString formatTitle(const QString& format, int version)
{
    const quint32 v = static_cast<quint32>(version);
    QString title = format;
    // Each substitution fills the lowest placeholder left; once none is left the text stays as it
    // is (tested first, so that a format with fewer than four draws no warning).
    static const QRegularExpression placeholder(QStringLiteral("%L?[0-9]"));
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (title.contains(placeholder))
            title = title.arg((v >> shift) & 0xFF);
    }
    return title;
}

bool checkStream(cQCompressedStream& stream, unsigned long long& goodChunks, const std::function<bool()>& stopped)
{
    const unsigned long long declared = stream.GetSize();
    unsigned long long total = 0;
    goodChunks = 0;
    // Chunks are independent: they are decoded on every core.
    const ChunkDecoding decoding = DecodeChunks(
        stream,
        [&](const QByteArray& chunk) {
            if (static_cast<unsigned long long>(chunk.size()) > declared - total)
                return false;
            total += static_cast<unsigned long long>(chunk.size());
            ++goodChunks;
            return true;
        },
        stopped);
    return decoding.end == ChunkDecoding::End::Complete && total == declared && stream.Rewind();
}

} // namespace UpdaterPackage
