#include "ExtractCommand.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>

namespace kivapkg {
namespace {

int run(const KivaTools::CommandLine&, const QStringList& arguments, const PackageIdentity& identity, Console& console)
{
    return RunExtract(arguments.at(0), arguments.at(1), arguments.at(2), identity, console);
}

// Opens the entry's stream; says why on standard error when there is none.
bool openStream(cQPackage& package, const QString& path, const QString& tag, cQCompressedStream& stream,
                Console& console)
{
    bool found = false;
    for (const cQPackage::Entry& entry : package.GetEntries())
        found = found || entry.tag == tag;
    if (!found) {
        console.err << "kivapkg: " << path << ": no entry tagged " << quoted(tag) << Qt::endl;
        return false;
    }
    if (!package.OpenFileStream(tag.toUtf8().constData(), stream)) {
        console.err << "kivapkg: " << path << ": entry " << quoted(tag) << ": stream cannot be opened: "
                    << (stream.LastError() == cQCompressedStream::Error::None
                            ? "offset or size missing"
                            : cQCompressedStream::ErrorText(stream.LastError()))
                    << Qt::endl;
        return false;
    }
    return true;
}

} // namespace

Command extractCommand()
{
    return {"extract", "extract PACKAGE TAG OUTPUT [--tag XXXX] [--name NAME] [-q]",
            "Writes the decompressed data of the entry TAG to OUTPUT ('-': standard output). A partial\n"
            "OUTPUT is removed when the stream turns out damaged.\n",
            "PACKAGE TAG OUTPUT", {kQuietOption}, run};
}

int RunExtract(const QString& path, const QString& tag, const QString& output,
               const PackageIdentity& identity, Console& console)
{
    cQPackage package(identity.tag, identity.name.toUtf8().constData());
    if (!openPackage(package, path, console))
        return ExitDamaged;
    cQCompressedStream stream;
    if (!openStream(package, path, tag, stream, console))
        return ExitDamaged;

    // A regular output is replaced whole or not at all (QSaveFile: a temporary file beside it,
    // renamed over it when complete); standard output, device nodes and pipes are written in
    // place and never removed.
    const bool toStdout = output == QLatin1String("-");
    OutputTarget target;
    if (!toStdout) {
        QString reason;
        if (!ResolveOutput(output, target, reason)) {
            console.err << "kivapkg: cannot write " << output << ": " << reason << Qt::endl;
            return ExitFileError;
        }
        if (target.kind != OutputTarget::Kind::Missing && SameFile(target.path, path)) {
            console.err << "kivapkg: output " << output << " is the package itself" << Qt::endl;
            return ExitUsage;
        }
    }
    const bool replace = !toStdout && target.kind != OutputTarget::Kind::Special;
    QSaveFile saved(replace ? target.path : QString());
    QFile direct(toStdout ? QString() : target.path);
    QFileDevice& file = replace ? static_cast<QFileDevice&>(saved) : static_cast<QFileDevice&>(direct);
    const bool opened = toStdout ? direct.open(stdout, QIODevice::WriteOnly)
                                 : file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    if (!opened) {
        console.err << "kivapkg: cannot write " << output << ": " << file.errorString() << Qt::endl;
        return ExitFileError;
    }
    auto abandon = [&](int code) {
        if (replace)
            saved.cancelWriting();
        else
            direct.close();
        return code;
    };
    auto writeFailed = [&](const QFileDevice& device) {
        console.err << "kivapkg: cannot write " << output << ": " << device.errorString() << Qt::endl;
        return ExitFileError;
    };

    ProgressLine progress(console, QStringLiteral("extracting ") + tag);
    const unsigned long long total = stream.GetSize();
    unsigned long long written = 0;
    bool writeError = false;
    WritebackPacer writeback(file);
    // Chunks are decoded ahead on every core while this thread writes.
    const ChunkDecoding decoding = DecodeChunks(stream, [&](const QByteArray& chunk) {
        if (!WriteWhole(file, chunk) || (replace && !writeback.wrote())) {
            writeError = true;
            return false;
        }
        written += static_cast<unsigned long long>(chunk.size());
        progress.reportProgress(std::min(written, total), total);
        return true;
    });
    progress.finish();
    if (writeError)
        return abandon(writeFailed(file));
    const QString problem = decodingProblem(decoding, written, total);
    if (!problem.isEmpty()) {
        console.err << "kivapkg: " << path << ": entry " << quoted(tag) << ": " << problem << Qt::endl;
        return abandon(ExitDamaged);
    }
    if (!file.flush())
        return abandon(writeFailed(file));
    if (replace)
        return saved.commit() ? ExitSuccess : writeFailed(saved);
    direct.close();
    return direct.error() == QFileDevice::NoError ? ExitSuccess : writeFailed(direct);
}

} // namespace kivapkg
