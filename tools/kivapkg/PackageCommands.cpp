// kivapkg's commands on top of the package library.
#include "PackageCommands.h"

#include "Interrupts.h"
#include "OutputFile.h"
#include "OutsideText.h"
#include "ParallelChunkReader.h"
#include "SigningCommands.h"
#include "ToolProgress.h"
#include "UpdaterPackage.h"
#include "cQCompressedStream.h"
#include "statusobject.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryFile>
#include <QThread>

#include <cstdio>
#include <optional>

namespace kivapkg {
namespace {

using TavexScsiLib::printable;

// Sources and streams smaller than this finish too fast for a progress line to help.
constexpr unsigned long long kProgressThreshold = 8ull << 20;

// The bytes end with the statement they are made in unless the caller keeps them, so constData()
// on the result is good only inside that one call; RunCreate holds packagePath in a variable for
// this reason.
QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

QString quoted(const QString& text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// The cast to quint32 makes a negative number print as its 32-bit pattern instead of with a minus
// sign: -1 gives 0xffffffff, and 10 is padded to 0x0000000a.
QString hex32(int value)
{
    return QStringLiteral("0x%1").arg(static_cast<quint32>(value), 8, 16, QLatin1Char('0'));
}

// Reads the tag from its highest byte to its lowest, so 0x41424344 gives "ABCD". Each byte becomes
// one character as it is, zero and control bytes included, and the result is four characters long
// whatever the value.
QString tagText(int tag)
{
    const quint32 t = static_cast<quint32>(tag);
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += QChar(static_cast<char16_t>((t >> shift) & 0xFF));
    return text;
}

// Progress of one stream on the error stream, for sources large enough to take a while.
class ProgressLine : public TavexSDK::statusObject
{
public:
    // Keeps a reference to the console, which therefore has to outlive this object. Nothing is
    // drawn yet: the line itself is made by the first report that passes the size test.
    ProgressLine(Console& console, QString label) : mConsole(console), mLabel(std::move(label)) {}
    ~ProgressLine() override { finish(); }

    void reportProgress(unsigned long long done, unsigned long long total) override
    {
        // The total decides, not the amount done: a stream of 8388607 bytes stays silent from
        // start to end and one of 8388608 bytes gets a line.
        if (!mConsole.progress || total < kProgressThreshold)
            return;
        // Label and total are fixed by the first report that gets here; later reports pass on only
        // the amount done.
        if (!mProgress)
            mProgress.emplace(mConsole.err, mConsole.terminal, mLabel, total);
        mProgress->update(done);
    }

    // Callers end the line before they print an error, so that the message does not land in the
    // middle of it. The destructor calls this again, so ending a line twice has to stay harmless.
    void finish()
    {
        if (mProgress)
            mProgress->finish();
    }

private:
    Console& mConsole;
    QString mLabel;
    std::optional<KivaTools::ToolProgress> mProgress;
};

// Copies a finished package into a device node or pipe, written in place.
bool copyInPlace(const QString& from, const QString& to, QString& reason)
{
    QFile source(from);
    QFile target(to);
    // The source is opened first, so that a package that cannot be read fails before anything is
    // sent to the target.
    if (!source.open(QIODevice::ReadOnly)) {
        reason = source.errorString();
        return false;
    }
    // Without a buffer each write goes straight to the system, and a refusal shows up at the write
    // that caused it, while its reason can still be reported.
    if (!target.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        reason = target.errorString();
        return false;
    }
    QByteArray block;
    while (!source.atEnd()) {
        // Blocks of 1 MiB bound the memory used whatever the package's size: 2.5 MiB go out as two
        // full blocks and one half block.
        block = source.read(1 << 20);
        if (block.isEmpty() && source.error() != QFileDevice::NoError) {
            reason = source.errorString();
            return false;
        }
        // What was written before a failure stays in the device or pipe; there is no way to take
        // it back, unlike the renamed outputs.
        if (!WriteWhole(target, block)) {
            reason = target.errorString();
            return false;
        }
    }
    return true;
}

// Why a package did not open, for people ("PATH: reason") and for scripts (the outcome's word).
struct OpenFailure
{
    QString text;
    QString outcome;
};

// Opens the package for reading; the failure, or nothing when it opened.
std::optional<OpenFailure> openForReading(cQPackage& package, const QString& path)
{
    // Tested before Open so that a folder gets a sentence of its own instead of whatever reason
    // opening it would give. A link to a folder counts as a folder here.
    if (QFileInfo(path).isDir())
        return OpenFailure{path + QStringLiteral(": is a directory, not a package"), QStringLiteral("unreadable")};
    if (package.Open(nativePath(path).constData()))
        return std::nullopt;
    const cQPackage::Error error = package.LastError();
    // These three errors give scripts the word "not-a-package"; every other error from Open falls
    // under "unreadable", as a directory does above.
    const bool notAPackage = error == cQPackage::Error::EmptyFile || error == cQPackage::Error::NotAPackage
        || error == cQPackage::Error::BadTable;
    return OpenFailure{path + QStringLiteral(": ") + package.ErrorText(),
                       notAPackage ? QStringLiteral("not-a-package") : QStringLiteral("unreadable")};
}

// Opens the package for reading; on failure reports why (under --json in a document as well)
// and returns false.
bool openPackage(cQPackage& package, const QString& path, Console& console)
{
    const std::optional<OpenFailure> failure = openForReading(package, path);
    if (!failure)
        return true;
    console.err << "kivapkg: " << failure->text << Qt::endl;
    // Called without a test because it prints nothing unless --json is on. The exit code written
    // here is the one the callers return after a false result, and the two must stay equal.
    PrintFailureJson(console, path, failure->outcome, failure->text, ExitDamaged);
    return false;
}

// While it lives, a signal that stops the program removes the package being built and says that
// the output was left as it was; ends before the package takes the output's place.
class RemovedOnInterrupt
{
public:
    RemovedOnInterrupt() = default;
    RemovedOnInterrupt(const RemovedOnInterrupt&) = delete;
    RemovedOnInterrupt& operator=(const RemovedOnInterrupt&) = delete;
    // Disarms on every way out of the scope, also when arm() was not called, so that a later
    // signal cannot act on a temporary file that is no longer this object's concern.
    ~RemovedOnInterrupt() { KivaPlatform::keepOnInterrupt(); }

    // May be called again with another message as the work moves on, as RunCreate does before it
    // writes in place.
    void arm(const QString& temporary, const QString& message)
    {
        // The path and the whole message are encoded now, so nothing needs converting when the
        // signal arrives. Both byte arrays end with this statement and the pointers into them are
        // not valid after it. The path uses the file name encoding, the message the terminal's.
        KivaPlatform::removeOnInterrupt(nativePath(temporary).constData(),
                                        (QStringLiteral("kivapkg: ") + message + QLatin1Char('\n')).toLocal8Bit().constData(),
                                        ExitInterrupted);
    }
};

} // namespace

// Works in fixed stages: check the inputs, resolve the output, build into a temporary file, close
// the package, then put it in place. Until that last stage each return leaves the output
// untouched, and the temporary file goes when `building` is destroyed.
int RunCreate(const CreateOptions& options, Console& console)
{
    // Every input is checked before the output is touched, so a typo does not cost an existing
    // package.
    QSet<QString> tags;
    for (const FileSpec& file : options.files) {
        // Tags are compared exactly, case included, so "TOOL" and "tool" count as two different
        // tags.
        if (tags.contains(file.tag)) {
            console.err << "kivapkg: tag " << quoted(file.tag) << " given twice" << Qt::endl;
            return ExitUsage;
        }
        tags.insert(file.tag);
        const QFileInfo info(file.path);
        // A link that leads nowhere counts as missing, because exists() looks at the file behind
        // the link. Pipes and devices pass this test and may serve as sources.
        if (!info.exists() || info.isDir() || !info.isReadable()) {
            console.err << "kivapkg: cannot read source " << file.path
                        << (info.exists() ? (info.isDir() ? ": is a directory" : ": permission denied")
                                          : ": no such file")
                        << Qt::endl;
            return ExitFileError;
        }
        // Compares the files and not the spelling of the paths, so a second name or a link is
        // caught too. A package that does not exist yet cannot match.
        if (SameFile(file.path, options.package)) {
            console.err << "kivapkg: source " << file.path << " is the package being written" << Qt::endl;
            return ExitUsage;
        }
        // Only a warning, and only for a regular file: a pipe reports size 0 as well while its
        // data is still to come.
        if (file.tag == QLatin1String(UpdaterPackage::kToolPartTag) && info.isFile() && info.size() == 0)
            console.err << "kivapkg: warning: the " << file.tag << " source " << file.path
                        << " is empty (0 bytes): the tool partition would be written with nothing" << Qt::endl;
    }

    // The package is built in a temporary file and only then takes the output's place: beside a
    // regular output (renamed over it), or in the temporary folder for a device or pipe (copied
    // into it). A failure leaves the output as it was.
    OutputTarget target;
    QString reason;
    if (!ResolveOutput(options.package, target, reason)) {
        console.err << "kivapkg: cannot write " << options.package << ": " << reason << Qt::endl;
        return ExitFileError;
    }
    const bool inPlace = target.kind == OutputTarget::Kind::Special;
    // A rename works only within one file system, so the temporary file has to lie in the output's
    // own folder. A device or pipe is copied into instead, which leaves the folder free to choose.
    const QString folder = inPlace ? QDir::tempPath() : QFileInfo(target.path).absolutePath();
    // Locals are destroyed in reverse order: `building` deletes its file first and the signal
    // handling is switched off after that, which leaves no gap in which a signal would leave the
    // file behind.
    RemovedOnInterrupt removal; // outlives `building`, whose own removal covers the other exits
    QTemporaryFile building(folder + QStringLiteral("/.kivapkg-XXXXXX.part"));
    if (!building.open()) {
        console.err << "kivapkg: cannot write " << options.package << ": " << building.errorString() << Qt::endl;
        return ExitFileError;
    }
    // From here on the file is used by its name alone, and cQPackage opens it by path. Closing
    // does not delete it; the automatic removal still happens when `building` is destroyed.
    building.close();
    // On a terminal the cursor may stand at the end of a progress line when the signal comes, so
    // the message starts with a line break.
    const QString lineStart = console.terminal ? QStringLiteral("\n") : QString();
    // Both values go into one arg() call, which fills the places in a single pass: a package path
    // that itself contains "%2" is printed as it is and not filled in.
    removal.arm(building.fileName(), lineStart + QStringLiteral("interrupted: nothing was replaced; %1 %2")
                                                 .arg(options.package, target.kind == OutputTarget::Kind::Missing
                                                                           ? QStringLiteral("was not created")
                                                                           : QStringLiteral("is as it was")));
    // QTemporaryFile creates its file for the owner alone, and a rename carries the permissions
    // along; without this step a new package would be closed to other users. A file that is only
    // copied from does not need it.
    if (!inPlace)
        CopyPermissionsForReplacement(building.fileName(), target);

    cQPackage package(options.identity.tag, options.identity.name.toUtf8().constData());
    package.SetThreads(options.threads > 0 ? options.threads : QThread::idealThreadCount());
    const QByteArray packagePath = nativePath(building.fileName());
    if (!package.Create(packagePath.constData(), options.version, options.flags)) {
        // A name that XML cannot carry is the command line's fault and exits with ExitUsage; other
        // failures here concern the file. No abandon() yet, as the package was not created.
        if (package.LastError() == cQPackage::Error::InvalidText) {
            console.err << "kivapkg: package name " << quoted(options.identity.name)
                        << " is not an XML name" << Qt::endl;
            return ExitUsage;
        }
        console.err << "kivapkg: " << options.package << ": " << package.ErrorText() << Qt::endl;
        return ExitFileError;
    }

    // The way out for failures between Create and the final Close. Callers print their message
    // first, so that LastError() and ErrorText() are read before Close runs.
    auto abandon = [&](int code) {
        package.Close(true);
        return code;
    };

    for (const auto& [name, value] : options.attributes) {
        if (!package.SetAttribute(name.toUtf8().constData(), value)) {
            console.err << "kivapkg: attribute " << quoted(name)
                        << ": the name must be an XML name and the value plain text" << Qt::endl;
            return abandon(ExitUsage);
        }
    }

    for (const FileSpec& file : options.files) {
        // Lives for one pass of the loop while the package holds its address, so the status object
        // has to be set back to null before the pass ends, on failure as well as on success.
        ProgressLine progress(console, QStringLiteral("compressing ") + file.tag);
        package.SetStatusObject(&progress);
        const bool added = package.AddFile(nativePath(file.path).constData(), file.tag.toUtf8().constData(),
                                           file.version, file.flags);
        package.SetStatusObject(nullptr);
        progress.finish();
        if (!added) {
            if (package.LastError() == cQPackage::Error::InvalidText) {
                console.err << "kivapkg: tag " << quoted(file.tag) << " or file name of " << file.path
                            << " holds characters XML cannot carry" << Qt::endl;
                return abandon(ExitUsage);
            }
            // Decides which path the message blames: the source when it could not be used or read,
            // and the package being written for everything else.
            const bool sourceFault = package.LastError() == cQPackage::Error::SourceUnusable
                || package.LastError() == cQPackage::Error::SourceReadFailed;
            console.err << "kivapkg: " << (sourceFault ? file.path : options.package) << ": "
                        << package.ErrorText() << Qt::endl;
            return abandon(ExitFileError);
        }
    }

    // Close(false) finishes the package and can still fail, so its result has to be tested before
    // the file takes the output's place. Failures here return directly, since abandon() would
    // close the package a second time.
    if (!package.Close(false)) {
        // A table that does not fit comes from asking for too many files or attributes, so it
        // counts as a usage error and not as a file error.
        if (package.LastError() == cQPackage::Error::BadTable) {
            console.err << "kivapkg: " << options.package << ": too many files or attributes for one package: "
                        << PackageFormat::TableErrorText(package.LastTableError()) << Qt::endl;
            return ExitUsage;
        }
        console.err << "kivapkg: " << options.package << ": cannot finish the package: " << package.ErrorText()
                    << Qt::endl;
        return ExitFileError;
    }
    // The earlier message promised that the output was as it was, which stops being true with the
    // first byte copied. For a rename the removal is switched off instead, so that a signal cannot
    // claim that nothing was replaced once the rename is done.
    if (inPlace)
        removal.arm(building.fileName(), lineStart + QStringLiteral("interrupted while writing %1 in place: it holds "
                                                                    "part of the package").arg(options.package));
    else
        KivaPlatform::keepOnInterrupt();
    const bool placed = inPlace ? copyInPlace(building.fileName(), target.path, reason)
                                : ReplaceWith(building.fileName(), target, reason);
    if (!placed) {
        console.err << "kivapkg: cannot write " << options.package << ": " << reason << Qt::endl;
        return ExitFileError;
    }
    // After the rename the temporary name belongs to nobody, so `building` must not try to delete
    // it. A copy in place leaves the temporary file where it is, and there the automatic removal
    // is wanted.
    if (!inPlace)
        building.setAutoRemove(false);
    // A device or pipe has no useful size of its own, so for those the size is taken from the
    // temporary file, which still exists at this point.
    console.out << options.package << ": version " << FormatVersion(options.version) << ", "
                << options.files.size() << (options.files.size() == 1 ? " stream" : " streams") << ", "
                << QFileInfo(inPlace ? building.fileName() : options.package).size() << " bytes" << Qt::endl;
    return ExitSuccess;
}

namespace {

// Takes the object by value in order to add the schema number, so every document printed through
// here carries it. QJsonObject sorts its keys, so the order in which callers list them does not
// show in the output.
void printJson(Console& console, QJsonObject object)
{
    object[QStringLiteral("schema")] = kJsonSchema;
    console.out << QJsonDocument(object).toJson(QJsonDocument::Indented) << Qt::flush;
}

} // namespace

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

// Text goes out while the package is walked, whereas the JSON parts are collected and printed once
// at the end. An entry whose stream cannot be opened does not stop the listing; it only turns the
// exit code into ExitDamaged.
int RunInfo(const QString& path, const PackageIdentity& identity, Console& console)
{
    cQPackage package(identity.tag, identity.name.toUtf8().constData());
    if (!openPackage(package, path, console))
        return ExitDamaged;

    QTextStream& out = console.out;
    const bool text = !console.json;
    const int version = package.GetVersion();
    const int flags = package.GetFlags();
    const qint64 bytes = QFileInfo(path).size();
    const auto attributes = package.GetAttributes();
    const QList<cQPackage::Entry> entries = package.GetEntries();
    const SignatureSummary signature = summarizeSignature(path);
    if (text) {
        out << "Package    " << path << " (" << bytes << " bytes)\n";
        out << "Tag        " << tagText(identity.tag) << "\n";
        out << "Name       " << identity.name << "\n";
        out << "Version    " << FormatVersion(version) << " (" << hex32(version) << ")\n";
        out << "Flags      " << hex32(flags) << ((flags & cQPackage::kOemFlag) ? " (OEM)" : "") << "\n";
        out << "Signature  " << signature.text << "\n";
        out << "Attributes " << attributes.size() << "\n";
        // Names and values come from the package, so they pass through printable() before they
        // reach the terminal. The JSON below carries them unchanged, because the JSON writer
        // escapes control characters itself.
        for (const auto& [name, value] : attributes)
            out << "  " << printable(name) << " = " << printable(value) << "\n";
        out << "Entries    " << entries.size() << "\n";
    }

    QJsonArray jsonAttributes;
    for (const auto& [name, value] : attributes)
        jsonAttributes.append(QJsonObject{{"name", name}, {"value", value}});
    QJsonArray jsonEntries;
    int result = ExitSuccess;
    for (const cQPackage::Entry& entry : entries) {
        // The cast to quint32 makes version and flags unsigned here, while the text form shows
        // them signed: a version of -1 reads 4294967295 in JSON and "-1 (0xffffffff)" in text.
        // Doubles hold whole numbers exactly up to 2^53.
        QJsonObject item{{"tag", entry.tag},
                         {"name", entry.name},
                         {"offset", double(entry.offset)},
                         {"recordedSize", double(entry.size)},
                         {"version", double(static_cast<quint32>(entry.version))},
                         {"flags", double(static_cast<quint32>(entry.flags))}};
        if (text) {
            out << "  " << printable(entry.tag) << "\n";
            out << "    name           " << printable(entry.name) << "\n";
            out << "    offset         " << entry.offset << "\n";
            out << "    recorded size  " << entry.size << "\n";
            out << "    version        " << entry.version << " (" << hex32(entry.version) << ")\n";
            out << "    flags          " << entry.flags << " (" << hex32(entry.flags) << ")\n";
        }
        cQCompressedStream stream;
        // Opening the stream yields its chunk count and sizes without decoding any chunk here, so
        // an entry can look fine in this listing and still fail in RunVerify.
        if (package.OpenEntryStream(entry, stream)) {
            item["chunks"] = double(stream.GetChunkCount());
            item["storedLength"] = double(stream.GetStoredLength());
            item["dataSize"] = double(stream.GetSize());
            if (text) {
                out << "    chunks         " << stream.GetChunkCount() << "\n";
                out << "    stored length  " << stream.GetStoredLength() << "\n";
                out << "    data size      " << stream.GetSize() << "\n";
            }
        } else {
            // -1 marks an offset or size the package does not give. That case is named separately,
            // because the stream's own error would not describe it.
            const QString problem = entry.offset == -1 || entry.size == -1
                ? QStringLiteral("offset or size missing")
                : QString::fromUtf8(cQCompressedStream::ErrorText(stream.LastError()));
            item["error"] = problem;
            if (text)
                out << "    stream         unreadable: " << problem << "\n";
            result = ExitDamaged;
        }
        jsonEntries.append(item);
    }
    if (console.json) {
        // The version appears twice, as readable text and as an unsigned number for comparing. The
        // signature is null when its summary holds no JSON.
        printJson(console, QJsonObject{{"package", path},
                                       {"bytes", double(bytes)},
                                       {"tag", tagText(identity.tag)},
                                       {"name", identity.name},
                                       {"version", FormatVersion(version)},
                                       {"versionValue", double(static_cast<quint32>(version))},
                                       {"flags", double(static_cast<quint32>(flags))},
                                       {"oem", (flags & cQPackage::kOemFlag) != 0},
                                       {"attributes", jsonAttributes},
                                       {"entries", jsonEntries},
                                       {"signature", signature.json.isEmpty() ? QJsonValue() : QJsonValue(signature.json)}});
    }
    out.flush();
    return result;
}

int RunExtract(const QString& path, const QString& tag, const QString& output,
               const PackageIdentity& identity, Console& console)
{
    cQPackage package(identity.tag, identity.name.toUtf8().constData());
    if (!openPackage(package, path, console))
        return ExitDamaged;
    bool found = false;
    // Looks for the tag first so that a missing entry and an entry that cannot be opened get
    // different messages; OpenFileStream answers both with a plain false.
    for (const cQPackage::Entry& entry : package.GetEntries())
        found = found || entry.tag == tag;
    if (!found) {
        console.err << "kivapkg: " << path << ": no entry tagged " << quoted(tag) << Qt::endl;
        return ExitDamaged;
    }
    cQCompressedStream stream;
    // False with no error on the stream is reported as a missing offset or size.
    if (!package.OpenFileStream(tag.toUtf8().constData(), stream)) {
        console.err << "kivapkg: " << path << ": entry " << quoted(tag) << ": stream cannot be opened: "
                    << (stream.LastError() == cQCompressedStream::Error::None
                            ? "offset or size missing"
                            : cQCompressedStream::ErrorText(stream.LastError()))
                    << Qt::endl;
        return ExitDamaged;
    }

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
        // Uses the resolved path, so an output that is a link to the package is refused too;
        // writing there would destroy the data being read. A missing target cannot be the package
        // and is not compared.
        if (target.kind != OutputTarget::Kind::Missing && SameFile(target.path, path)) {
            console.err << "kivapkg: output " << output << " is the package itself" << Qt::endl;
            return ExitUsage;
        }
    }
    const bool replace = !toStdout && target.kind != OutputTarget::Kind::Special;
    // Both file objects exist in every case, but only one is opened and the other keeps an empty
    // path. The reference `file` lets the writing loop treat the two alike.
    QSaveFile saved(replace ? target.path : QString());
    QFile direct(toStdout ? QString() : target.path);
    QFileDevice& file = replace ? static_cast<QFileDevice&>(saved) : static_cast<QFileDevice&>(direct);
    // Standard output is opened from the C stream already there, and closing `direct` later
    // flushes that stream without closing it. Its buffering is also why the flush after the loop
    // matters.
    const bool opened = toStdout ? direct.open(stdout, QIODevice::WriteOnly)
                                 : file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    if (!opened) {
        console.err << "kivapkg: cannot write " << output << ": " << file.errorString() << Qt::endl;
        return ExitFileError;
    }
    // Cancelling drops the temporary file and leaves the old output in place. Written in place,
    // the part already sent stays. Error texts are printed before this is called, because closing
    // a file can reset its error.
    auto abandon = [&](int code) {
        if (replace)
            saved.cancelWriting();
        else
            direct.close();
        return code;
    };

    ProgressLine progress(console, QStringLiteral("extracting ") + tag);
    const unsigned long long total = stream.GetSize();
    unsigned long long written = 0;
    QByteArray chunk;
    bool end = false;
    int failedChunk = 0;
    cQCompressedStream::Error failure = cQCompressedStream::Error::None;
    WritebackPacer writeback(file);
    {
        // Chunks are decoded ahead on every core while this thread writes.
        ParallelChunkReader reader(stream);
        while (reader.ReadData(chunk, &end)) {
            // The pacer is used only for files that will be replaced, as devices, pipes and
            // standard output have no growing file to write back.
            if (!WriteWhole(file, chunk) || (replace && !writeback.wrote())) {
                progress.finish();
                console.err << "kivapkg: cannot write " << output << ": " << file.errorString() << Qt::endl;
                return abandon(ExitFileError);
            }
            written += static_cast<unsigned long long>(chunk.size());
            // The total comes from the stream header and the chunks may hold more, so the value
            // shown is capped: 12 bytes written of 10 announced shows as 10.
            progress.reportProgress(std::min(written, total), total);
        }
        // Copied out because the reader ends with this block; the values are used only when `end`
        // stayed false.
        failedChunk = reader.GetLastChunk() + 1;
        failure = reader.LastError();
    }
    progress.finish();
    // ReadData returns false both at the end and on a failure, and only `end` tells the two apart.
    if (!end) {
        console.err << "kivapkg: " << path << ": entry " << quoted(tag) << ": chunk " << failedChunk
                    << ": " << cQCompressedStream::ErrorText(failure) << Qt::endl;
        return abandon(ExitDamaged);
    }
    // A stream can end properly and still hold a different amount than its header announces, such
    // as 900 bytes of 1000. This has to be tested before commit(), so that such data does not
    // replace the old output.
    if (written != total) {
        console.err << "kivapkg: " << path << ": entry " << quoted(tag) << ": chunks hold " << written
                    << " bytes but the stream header announces " << total << Qt::endl;
        return abandon(ExitDamaged);
    }
    if (!file.flush()) {
        console.err << "kivapkg: cannot write " << output << ": " << file.errorString() << Qt::endl;
        return abandon(ExitFileError);
    }
    if (replace) {
        // The rename happens here and nowhere earlier. When it fails, QSaveFile discards its
        // temporary file itself, so there is nothing to abandon.
        if (!saved.commit()) {
            console.err << "kivapkg: cannot write " << output << ": " << saved.errorString() << Qt::endl;
            return ExitFileError;
        }
        return ExitSuccess;
    }
    // Closing can bring up a last write error, so the error is read after close() and not before
    // it.
    direct.close();
    if (direct.error() != QFileDevice::NoError) {
        console.err << "kivapkg: cannot write " << output << ": " << direct.errorString() << Qt::endl;
        return ExitFileError;
    }
    return ExitSuccess;
}

// Decodes the entries in order, throws the data away and stops at the first damaged one, so the
// reported list ends with the entry that failed. A package without entries passes with 0 bytes.
int RunVerify(const QString& path, const PackageIdentity& identity, Console& console)
{
    QJsonArray jsonEntries;
    // With --json a damaged stream is reported on standard output as well.
    auto damaged = [&](const QString& error) {
        // Reads `jsonEntries` as it stands at the call, so the failing entry has to be appended
        // before this is called.
        console.err << "kivapkg: " << error << Qt::endl;
        PrintFailureJson(console, path, QStringLiteral("damaged"), error, ExitDamaged, jsonEntries);
        return ExitDamaged;
    };

    cQPackage package(identity.tag, identity.name.toUtf8().constData());
    if (!openPackage(package, path, console))
        return ExitDamaged;

    const QList<cQPackage::Entry> entries = package.GetEntries();
    unsigned long long totalBytes = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const cQPackage::Entry& entry = entries[i];
        const QString where = QStringLiteral("entry %1 (%2)").arg(i + 1).arg(quoted(printable(entry.tag)));
        // Starts out as not ok and becomes ok only after all checks of the entry, so each early
        // return can append it as it is.
        QJsonObject item{{"tag", entry.tag}, {"ok", false}};
        cQCompressedStream stream;
        if (!package.OpenEntryStream(entry, stream)) {
            jsonEntries.append(item);
            return damaged(QStringLiteral("%1: %2: stream cannot be opened: %3")
                               .arg(path, where,
                                    entry.offset == -1 || entry.size == -1
                                        ? QStringLiteral("offset or size missing")
                                        : QString::fromUtf8(cQCompressedStream::ErrorText(stream.LastError()))));
        }
        ProgressLine progress(console, QStringLiteral("verifying ") + printable(entry.tag));
        const unsigned long long total = stream.GetSize();
        unsigned long long decoded = 0;
        QByteArray chunk;
        bool end = false;
        int failedChunk = 0;
        cQCompressedStream::Error failure = cQCompressedStream::Error::None;
        {
            ParallelChunkReader reader(stream);
            while (reader.ReadData(chunk, &end)) {
                decoded += static_cast<unsigned long long>(chunk.size());
                progress.reportProgress(std::min(decoded, total), total);
            }
            failedChunk = reader.GetLastChunk() + 1;
            failure = reader.LastError();
        }
        progress.finish();
        if (!end) {
            item["chunk"] = failedChunk;
            jsonEntries.append(item);
            return damaged(QStringLiteral("%1: %2: chunk %3: %4")
                               .arg(path, where)
                               .arg(failedChunk)
                               .arg(QString::fromUtf8(cQCompressedStream::ErrorText(failure))));
        }
        // Catches a stream whose chunks all decode but whose sum differs from the header, just as
        // RunExtract does before it replaces a file.
        if (decoded != total) {
            jsonEntries.append(item);
            return damaged(QStringLiteral("%1: %2: chunks hold %3 bytes but the stream header announces %4")
                               .arg(path, where)
                               .arg(decoded)
                               .arg(total));
        }
        item["ok"] = true;
        item["chunks"] = double(stream.GetChunkCount());
        item["bytes"] = double(decoded);
        jsonEntries.append(item);
        // Held back under --json, where standard output may carry nothing but the one document
        // printed at the end.
        if (!console.json)
            console.out << printable(entry.tag) << ": " << stream.GetChunkCount() << " chunks, " << decoded
                        << " bytes: ok" << Qt::endl;
        totalBytes += decoded;
    }
    if (console.json)
        printJson(console, QJsonObject{{"package", path}, {"ok", true}, {"entries", jsonEntries}, {"bytes", double(totalBytes)}});
    else
        console.out << path << ": " << entries.size() << (entries.size() == 1 ? " entry" : " entries") << ", "
                    << totalBytes << " bytes: ok" << Qt::endl;
    return ExitSuccess;
}

} // namespace kivapkg
