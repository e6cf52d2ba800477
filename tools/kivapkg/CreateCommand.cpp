#include "CreateCommand.h"

#include "Interrupts.h"
#include "PackageFormat.h"
#include "UpdaterPackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>
#include <QThread>

namespace kivapkg {
namespace {

// More compressing threads than this only cost memory.
constexpr int kMaxThreads = 256;

int run(const KivaTools::CommandLine& line, const QStringList& arguments, const PackageIdentity& identity,
        Console& console)
{
    CreateOptions options;
    options.package = arguments.at(0);
    options.identity = identity;
    if (!line.has("version"))
        return usageError("create", QStringLiteral("create needs --version A.B.C.D"));
    if (!ParseVersion(optionText(line, "version"), options.version))
        return usageError("create", QStringLiteral("--version '%1' is not A.B.C.D with fields 0-255 "
                                                   "(255.255.255.255 reads as no version)")
                                        .arg(optionText(line, "version")));
    if (line.has("flags") && !ParseNumber32(optionText(line, "flags"), options.flags))
        return usageError("create", QStringLiteral("--flags '%1' is not a 32-bit number").arg(optionText(line, "flags")));
    if (line.has("oem"))
        options.flags |= cQPackage::kOemFlag;
    if (line.has("threads")) {
        bool number = false;
        options.threads = optionText(line, "threads").toInt(&number);
        if (!number || options.threads < 1 || options.threads > kMaxThreads)
            return usageError("create", QStringLiteral("--threads '%1' is not a number from 1 to %2")
                                            .arg(optionText(line, "threads"))
                                            .arg(kMaxThreads));
    }
    for (const std::string& word : line.values("attribute")) {
        const QString attribute = QString::fromStdString(word);
        QString name, value;
        if (!ParseAttribute(attribute, name, value))
            return usageError("create", QStringLiteral("--attribute '%1' is not NAME=VALUE").arg(attribute));
        options.attributes.append({name, value});
    }
    for (const std::string& word : line.values("file")) {
        const QString file = QString::fromStdString(word);
        FileSpec spec;
        QString problem;
        if (!ParseFileSpec(file, spec, problem))
            return usageError("create", QStringLiteral("--file '%1': %2").arg(file, problem));
        options.files.append(spec);
    }
    if (options.files.isEmpty())
        return usageError("create", QStringLiteral("create needs at least one --file TAG=PATH"));
    return RunCreate(options, console);
}

// Copies a finished package into a device node or pipe, written in place.
bool copyInPlace(const QString& from, const QString& to, QString& reason)
{
    QFile source(from);
    QFile target(to);
    if (!source.open(QIODevice::ReadOnly)) {
        reason = source.errorString();
        return false;
    }
    if (!target.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        reason = target.errorString();
        return false;
    }
    QByteArray block;
    while (!source.atEnd()) {
        block = source.read(1 << 20);
        if (block.isEmpty() && source.error() != QFileDevice::NoError) {
            reason = source.errorString();
            return false;
        }
        if (!WriteWhole(target, block)) {
            reason = target.errorString();
            return false;
        }
    }
    return true;
}

// While it lives, a signal that stops the program removes the package being built and says that
// the output was left as it was; ends before the package takes the output's place.
class RemovedOnInterrupt
{
public:
    RemovedOnInterrupt() = default;
    RemovedOnInterrupt(const RemovedOnInterrupt&) = delete;
    RemovedOnInterrupt& operator=(const RemovedOnInterrupt&) = delete;
    ~RemovedOnInterrupt() { KivaPlatform::keepOnInterrupt(); }

    void arm(const QString& temporary, const QString& message)
    {
        KivaPlatform::removeOnInterrupt(nativePath(temporary).constData(),
                                        (QStringLiteral("kivapkg: ") + message + QLatin1Char('\n')).toLocal8Bit().constData(),
                                        ExitInterrupted);
    }
};

// Checks every source before the output is touched, so that a typo does not cost an existing
// package; ExitSuccess or the exit code, the reason on err.
int checkSources(const CreateOptions& options, Console& console)
{
    QSet<QString> tags;
    for (const FileSpec& file : options.files) {
        if (tags.contains(file.tag)) {
            console.err << "kivapkg: tag " << quoted(file.tag) << " given twice" << Qt::endl;
            return ExitUsage;
        }
        tags.insert(file.tag);
        const QFileInfo info(file.path);
        if (!info.exists() || info.isDir() || !info.isReadable()) {
            console.err << "kivapkg: cannot read source " << file.path
                        << (info.exists() ? (info.isDir() ? ": is a directory" : ": permission denied")
                                          : ": no such file")
                        << Qt::endl;
            return ExitFileError;
        }
        if (SameFile(file.path, options.package)) {
            console.err << "kivapkg: source " << file.path << " is the package being written" << Qt::endl;
            return ExitUsage;
        }
        if (file.tag == QLatin1String(UpdaterPackage::kToolPartTag) && info.isFile() && info.size() == 0)
            console.err << "kivapkg: warning: the " << file.tag << " source " << file.path
                        << " is empty (0 bytes): the tool partition would be written with nothing" << Qt::endl;
    }
    return ExitSuccess;
}

// Builds the package into the file at `path`; ExitSuccess or the exit code, the reason on err.
int buildPackage(const QString& path, const CreateOptions& options, Console& console)
{
    cQPackage package(options.identity.tag, options.identity.name.toUtf8().constData());
    package.SetThreads(options.threads > 0 ? options.threads : QThread::idealThreadCount());
    const QByteArray packagePath = nativePath(path);
    if (!package.Create(packagePath.constData(), options.version, options.flags)) {
        if (package.LastError() == cQPackage::Error::InvalidText) {
            console.err << "kivapkg: package name " << quoted(options.identity.name)
                        << " is not an XML name" << Qt::endl;
            return ExitUsage;
        }
        console.err << "kivapkg: " << options.package << ": " << package.ErrorText() << Qt::endl;
        return ExitFileError;
    }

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
            const bool sourceFault = package.LastError() == cQPackage::Error::SourceUnusable
                || package.LastError() == cQPackage::Error::SourceReadFailed;
            console.err << "kivapkg: " << (sourceFault ? file.path : options.package) << ": "
                        << package.ErrorText() << Qt::endl;
            return abandon(ExitFileError);
        }
    }

    if (!package.Close(false)) {
        if (package.LastError() == cQPackage::Error::BadTable) {
            console.err << "kivapkg: " << options.package << ": too many files or attributes for one package: "
                        << PackageFormat::TableErrorText(package.LastTableError()) << Qt::endl;
            return ExitUsage;
        }
        console.err << "kivapkg: " << options.package << ": cannot finish the package: " << package.ErrorText()
                    << Qt::endl;
        return ExitFileError;
    }
    return ExitSuccess;
}

} // namespace

Command createCommand()
{
    return {"create",
            "create PACKAGE --version A.B.C.D [--flags N] [--oem] [--attribute NAME=VALUE]...\n"
            "                 --file TAG=PATH[,version=N][,flags=N]... [--threads N] [--tag XXXX] [--name NAME] [-q]",
            "Builds a package from files. Every input is checked before PACKAGE is touched; a failure\n"
            "removes the half-written package. The same inputs give the same bytes.\n",
            "PACKAGE",
            {{"version", 0, "A.B.C.D", "package version, each field 0-255 (1.2.3.4 is 0x01020304)"},
             {"flags", 0, "N", "package flags, decimal or 0x-hexadecimal (default 0)"},
             {"oem", 0, "", "set the OEM flag (0x40000000)"},
             {"attribute", 0, "NAME=VALUE", "add a text attribute (repeatable)", true},
             {"file", 0, "TAG=PATH[,version=N][,flags=N]", "add PATH as the stream TAG (repeatable, at least one)", true},
             {"threads", 0, "N", "compress on N threads (default: one per core); the package's\n"
                                 "bytes are the same for every N"},
             kQuietOption},
            run};
}

int RunCreate(const CreateOptions& options, Console& console)
{
    const int checked = checkSources(options, console);
    if (checked != ExitSuccess)
        return checked;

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
    const QString folder = inPlace ? QDir::tempPath() : QFileInfo(target.path).absolutePath();
    RemovedOnInterrupt removal; // outlives `building`, whose own removal covers the other exits
    QTemporaryFile building(folder + QStringLiteral("/.kivapkg-XXXXXX.part"));
    if (!building.open()) {
        console.err << "kivapkg: cannot write " << options.package << ": " << building.errorString() << Qt::endl;
        return ExitFileError;
    }
    building.close();
    const QString lineStart = console.terminal ? QStringLiteral("\n") : QString();
    removal.arm(building.fileName(), lineStart + QStringLiteral("interrupted: nothing was replaced; %1 %2")
                                                 .arg(options.package, target.kind == OutputTarget::Kind::Missing
                                                                           ? QStringLiteral("was not created")
                                                                           : QStringLiteral("is as it was")));
    if (!inPlace)
        CopyPermissionsForReplacement(building.fileName(), target);

    const int built = buildPackage(building.fileName(), options, console);
    if (built != ExitSuccess)
        return built;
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
    if (!inPlace)
        building.setAutoRemove(false);
    console.out << options.package << ": version " << FormatVersion(options.version) << ", "
                << options.files.size() << (options.files.size() == 1 ? " stream" : " streams") << ", "
                << QFileInfo(inPlace ? building.fileName() : options.package).size() << " bytes" << Qt::endl;
    return ExitSuccess;
}

} // namespace kivapkg
