#include "UpdaterPackage.h"

#include "ParallelChunkReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace UpdaterPackage {

QStringList defaultPaths(const QStringList& folders)
{
    // The bare names come first, so a caller trying the paths in order prefers the working
    // directory to the given folders.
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

FileProblem fileProblem(const QString& path, QString& why)
{
    const auto say = [&why](FileProblem problem, const QString& text) {
        why = text;
        return problem;
    };
    const QFileInfo info(path);
    if (!info.exists())
        return say(FileProblem::Missing, QCoreApplication::translate("cKIVAUpdater", "is not there"));
    if (info.isDir())
        return say(FileProblem::Folder, QCoreApplication::translate("cKIVAUpdater", "is a folder"));
    cQPackage package(kTag, kName);
    if (package.Open(QFile::encodeName(path).constData())) {
        if (package.GetVersion() == -1)
            return say(FileProblem::NoVersion, QCoreApplication::translate("cKIVAUpdater", "has no version"));
        return say(FileProblem::None, QCoreApplication::translate("cKIVAUpdater", "opens"));
    }
    switch (package.LastError()) {
    case cQPackage::Error::FileOpenFailed:
    case cQPackage::Error::FileReadFailed:
        return say(FileProblem::Unreadable,
                   QCoreApplication::translate("cKIVAUpdater", "cannot be read: %1").arg(package.LastFileError()));
    case cQPackage::Error::EmptyFile:
        return say(FileProblem::Empty, QCoreApplication::translate("cKIVAUpdater", "is an empty file"));
    default:
        return say(FileProblem::NotAPackage,
                   QCoreApplication::translate("cKIVAUpdater", "is not a KIVA updater package, or is damaged or truncated"));
    }
}

QString searchReport(const QStringList& paths)
{
    QStringList lines;
    for (const QString& path : paths) {
        QString why;
        fileProblem(path, why);
        lines << QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()), why);
    }
    return lines.join(QLatin1Char('\n'));
}

QString titleFormat(cQPackage& package)
{
    if (package.GetFlags() & cQPackage::kOemFlag) {
        QString title;
        // An OEM package without a title of its own falls through to the general OEM wording.
        if (package.GetAttribute(kOemTitleAttribute, title))
            return title;
        return QCoreApplication::translate("cKIVAUpdater", "KIVA updater - OEM package %1.%2.%3 (build %4)");
    }
    return QCoreApplication::translate("cKIVAUpdater", "KIVA updater - package %1.%2.%3 (build %4)");
}

QString formatTitle(const QString& format, int version)
{
    // The version holds four bytes, highest first: 0x01020304 fills in 1, 2, 3 and 4. A format
    // with two placeholders shows 1 and 2 and drops the rest.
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
