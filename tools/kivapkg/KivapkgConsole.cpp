/*
 * Turns paths, values and failures into the text and JSON that commands print, and opens packages
 * and small files with their errors reported. Helpers that can fail return false after writing the
 * reason to the error stream, so a caller only has to choose its exit code. openPackage() also
 * sends the failure through PrintFailureJson(), which prints only under --json. ProgressLine shows
 * progress for large streams alone.
 */
#include "KivapkgConsole.h"

#include "PackageFormat.h"
#include "PackageSignature.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace kivapkg {
namespace {

// Sources and streams smaller than this finish too fast for a progress line to help.
constexpr unsigned long long kProgressThreshold = 8ull << 20;

// Why a package did not open, for people ("PATH: reason") and for scripts (the outcome's word).
struct OpenFailure
{
    QString text;
    QString outcome;
};

// Opens the package for reading; the failure, or nothing when it opened.
std::optional<OpenFailure> openForReading(cQPackage& package, const QString& path)
{
    // Tested before Open(), so that a directory gets a sentence of its own instead of the
    // package's error text.
    if (QFileInfo(path).isDir())
        return OpenFailure{path + QStringLiteral(": is a directory, not a package"), QStringLiteral("unreadable")};
    if (package.Open(nativePath(path).constData()))
        return std::nullopt;
    const cQPackage::Error error = package.LastError();
    // These three errors concern the file's content and become "not-a-package"; other errors
    // become "unreadable".
    const bool notAPackage = error == cQPackage::Error::EmptyFile || error == cQPackage::Error::NotAPackage
        || error == cQPackage::Error::BadTable;
    return OpenFailure{path + QStringLiteral(": ") + package.ErrorText(),
                       notAPackage ? QStringLiteral("not-a-package") : QStringLiteral("unreadable")};
}

} // namespace

int usageError(const std::string& command, const QString& message)
{
    return KivaTools::usageError("kivapkg", message.toStdString(), command);
}

QString optionText(const KivaTools::CommandLine& line, const char* name)
{
    return QString::fromStdString(line.value(name).value_or(std::string()));
}

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

QString quoted(const QString& text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

QString hex32(int value)
{
    // The cast to unsigned shows negative values as their 32 bits: -1 gives 0xffffffff, and 255 is
    // padded to 0x000000ff.
    return QStringLiteral("0x%1").arg(static_cast<quint32>(value), 8, 16, QLatin1Char('0'));
}

QString tagText(int tag)
{
    // Reads the tag from its highest byte down: 0x4B495641 gives "KIVA". A byte outside ASCII
    // becomes the character with that code, so the text has four characters for any tag.
    const quint32 t = static_cast<quint32>(tag);
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += QChar(static_cast<char16_t>((t >> shift) & 0xFF));
    return text;
}

bool openPackage(cQPackage& package, const QString& path, Console& console)
{
    const std::optional<OpenFailure> failure = openForReading(package, path);
    if (!failure)
        return true;
    // The sentence goes to the error stream under --json too. The document carries exit code 2 for
    // either outcome word.
    console.err << "kivapkg: " << failure->text << Qt::endl;
    PrintFailureJson(console, path, failure->outcome, failure->text, ExitDamaged);
    return false;
}

QString entryStreamProblem(const cQPackage::Entry& entry, const cQCompressedStream& stream)
{
    // A -1 in either field is reported first; the stream's own error is consulted only when both
    // are present.
    return entry.offset == -1 || entry.size == -1 ? QStringLiteral("offset or size missing")
                                                  : QString::fromUtf8(cQCompressedStream::ErrorText(stream.LastError()));
}

QString decodingProblem(const ChunkDecoding& decoding, unsigned long long decoded, unsigned long long total)
{
    // Damage is reported ahead of a size mismatch, since a stream that broke off would usually
    // miss its size as well. With intact chunks, 90 bytes decoded of 100 announced gives the
    // second message.
    if (decoding.end == ChunkDecoding::End::Damaged)
        return QStringLiteral("chunk %1: %2")
            .arg(decoding.chunks)
            .arg(QString::fromUtf8(cQCompressedStream::ErrorText(decoding.error)));
    if (decoded != total)
        return QStringLiteral("chunks hold %1 bytes but the stream header announces %2").arg(decoded).arg(total);
    return QString();
}

void printJson(Console& console, QJsonObject object)
{
    // Set on the by-value copy, so the caller's object is unchanged and a "schema" it may hold is
    // overwritten.
    object[QStringLiteral("schema")] = kJsonSchema;
    console.out << QJsonDocument(object).toJson(QJsonDocument::Indented) << Qt::flush;
}

void PrintFailureJson(Console& console, const QString& package, const QString& outcome, const QString& reason,
                      int exitCode, const QJsonArray& entries)
{
    if (!console.json)
        return;
    // "error" repeats "reason", the name scripts of verify --json have read it under.
    printJson(console, QJsonObject{{"package", package},
                                   {"ok", false},
                                   {"outcome", outcome},
                                   {"reason", reason},
                                   {"error", reason},
                                   {"exitCode", exitCode},
                                   {"entries", entries}});
}

bool readSmall(const QString& path, QByteArray& text, Console& console)
{
    QString error;
    if (PackageSignature::readSmallFile(path, text, error))
        return true;
    console.err << "kivapkg: " << path << ": " << error << Qt::endl;
    return false;
}

bool writeSmall(const QString& path, const QByteArray& text, Secrecy secrecy, Console& console)
{
    QString reason;
    if (WriteSmallOutput(path, text, secrecy, reason))
        return true;
    console.err << "kivapkg: cannot write " << path << ": " << reason << Qt::endl;
    return false;
}

void ProgressLine::reportProgress(unsigned long long done, unsigned long long total)
{
    // A total of exactly 8 MiB (8388608 bytes) gets a progress line, one byte less gets none.
    if (!mConsole.progress || total < kProgressThreshold)
        return;
    // Created on the first report that qualifies; the total of that report is the one the line
    // keeps.
    if (!mProgress)
        mProgress.emplace(mConsole.err, mConsole.terminal, mLabel, total);
    mProgress->update(done);
}

void ProgressLine::finish()
{
    // Does nothing when no line was started. mProgress stays set, so an explicit call followed by
    // the destructor finishes the same line twice.
    if (mProgress)
        mProgress->finish();
}

} // namespace kivapkg
