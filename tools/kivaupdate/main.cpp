// kivaupdate: the updater without a window. Lists the KIVA drives as the window does and rewrites
// the tool partition of one or all of them from the package, through the same worker.
#include "Backend.h"
#include "BackendChoice.h"
#include "KivaDeviceList.h"
#include "ProgressReport.h"
#include "UpdaterPackage.h"
#include "cKIVAThread.h"

#include "ScsiDrivesManager.h"
#include "Terminal.h"
#include "cQCompressedStream.h"
#include "cQPackage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QEventLoop>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <list>
#include <string>

namespace {

enum ExitCode {
    kExitSuccess = 0,
    kExitUsage = 1,
    kExitPackage = 2,
    kExitNotEjected = 3,
    kExitWriteFailed = 4,
    kExitNoDrive = 5,
};

const char* const kUsage =
    "Usage: kivaupdate [--simulator DIR] [--package PATH] (--list | --drive N | --all) [--yes]\n"
    "\n"
    "Rewrites the hidden tool partition of KIVA drives from the updater package, as the\n"
    "KIVA updater window does.\n"
    "\n"
    "  --list            list the KIVA drives as the window shows them, then stop\n"
    "  --drive N         update the drive listed as [N]\n"
    "  --all             update every listed drive, one after another\n"
    "  --yes             do not ask for confirmation\n"
    "  --package PATH    the package to use (default: kivaupdate.cab, else .kivaupdate.cab,\n"
    "                    in the current directory)\n"
    "  --simulator DIR   use the simulated drives kept in DIR instead of real ones\n"
    "  -h, --help        show this help\n"
    "\n"
    "Exit codes: 0 success, 1 usage error or update not confirmed, 2 the package cannot be\n"
    "loaded, 3 the drive's volumes were not ejected (-1), 4 writing failed (-2), 5 no drive\n"
    "found (or no access to drives).\n";

void error(const QString& text)
{
    std::fflush(stdout);
    std::fprintf(stderr, "kivaupdate: %s\n", text.toLocal8Bit().constData());
}

int usageError(const QString& text)
{
    error(text);
    std::fprintf(stderr, "Try 'kivaupdate --help'.\n");
    return kExitUsage;
}

QString packageProblem(cQPackage& package)
{
    switch (package.LastError()) {
    case cQPackage::Error::FileOpenFailed:
        return package.LastFileError().isEmpty() ? QStringLiteral("cannot be opened") : package.LastFileError();
    case cQPackage::Error::FileReadFailed: return QStringLiteral("cannot be read");
    case cQPackage::Error::NotAPackage: return QStringLiteral("not a KIVA updater package, or damaged");
    case cQPackage::Error::BadTable: return QStringLiteral("damaged table of contents");
    case cQPackage::Error::OutOfMemory: return QStringLiteral("too large to load");
    default: return QStringLiteral("cannot be loaded");
    }
}

// Why neither default name gave a package: each file that is there, with its reason.
QString defaultPackageProblem(cQPackage& package)
{
    QStringList problems;
    for (const char* name : {UpdaterPackage::kFileName, UpdaterPackage::kHiddenFileName}) {
        if (QFileInfo::exists(QString::fromLatin1(name)) && !package.Open(name))
            problems << QStringLiteral("%1: %2").arg(QLatin1String(name), packageProblem(package));
    }
    if (problems.isEmpty())
        return QStringLiteral("no package: neither %1 nor %2 is in %3")
            .arg(QLatin1String(UpdaterPackage::kFileName), QLatin1String(UpdaterPackage::kHiddenFileName),
                 QDir::currentPath());
    return problems.join(QStringLiteral("; "));
}

// Asks on the terminal; anything but y or yes declines.
bool confirm(const QString& question)
{
    std::fprintf(stderr, "%s [y/N] ", question.toLocal8Bit().constData());
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    const QString a = QString::fromLocal8Bit(answer.c_str()).trimmed().toLower();
    return a == QLatin1String("y") || a == QLatin1String("yes");
}

int exitCodeOf(int result)
{
    switch (result) {
    case cKIVAThread::kSuccess: return kExitSuccess;
    case cKIVAThread::kNotEjected: return kExitNotEjected;
    default: return kExitWriteFailed;
    }
}

// The size of the image the package carries, for the rate and time left; 0 when unknown.
unsigned long long imageSize(cQPackage& package)
{
    cQCompressedStream stream;
    if (!package.OpenFileStream(UpdaterPackage::kToolPartTag, stream))
        return 0;
    const unsigned long long size = stream.GetSize();
    stream.CloseStream(false);
    return size;
}

// Runs one worker to its end, reporting as it goes; returns its result code.
int updateDrive(const KivaDeviceList::Item& item, cQPackage& package, unsigned long long total)
{
    ProgressReport report(stdout, KivaPlatform::standardOutputIsTerminal(), total);
    QObject context;
    cKIVAThread worker(nullptr, item.drive, package);
    QEventLoop loop;
    QObject::connect(&worker, &cKIVAThread::signal_SetProgress, &context, [&](int percent) { report.progress(percent); });
    QObject::connect(&worker, &cKIVAThread::signal_SetMessage, &context, [&](const QString& text) { report.message(text); });
    QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit);

    // The platform's explanation, when the update failed on something it ran into (an open file
    // on a partition, a device node without access) rather than on the drive's answer.
    const std::string before = KivaPlatform::currentBackend()->lastFailureText();
    report.begin(item.text);
    worker.start();
    loop.exec();
    worker.wait();
    report.finish(worker.GetResult());
    const std::string after = KivaPlatform::currentBackend()->lastFailureText();
    if (worker.GetResult() != cKIVAThread::kSuccess && !after.empty() && after != before)
        error(QString::fromStdString(after));
    return worker.GetResult();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kivaupdate"));

    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption simulator(QStringLiteral("simulator"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption packagePath(QStringLiteral("package"), QString(), QStringLiteral("PATH"));
    const QCommandLineOption list(QStringLiteral("list"), QString());
    const QCommandLineOption drive(QStringLiteral("drive"), QString(), QStringLiteral("N"));
    const QCommandLineOption all(QStringLiteral("all"), QString());
    const QCommandLineOption yes(QStringLiteral("yes"), QString());
    parser.addOptions({help, simulator, packagePath, list, drive, all, yes});
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    if (int(parser.isSet(list)) + int(parser.isSet(drive)) + int(parser.isSet(all)) != 1)
        return usageError(QStringLiteral("give exactly one of --list, --drive N and --all"));
    for (const QCommandLineOption* option : {&simulator, &packagePath, &drive}) {
        if (parser.values(*option).size() > 1)
            return usageError(QStringLiteral("--%1 given more than once").arg(option->names().first()));
    }
    int driveIndex = -1;
    if (parser.isSet(drive)) {
        bool ok = false;
        driveIndex = parser.value(drive).toInt(&ok);
        if (!ok || driveIndex < 0)
            return usageError(QStringLiteral("--drive takes a drive number as --list shows it, not '%1'")
                                  .arg(parser.value(drive)));
    }

    QString backendError;
    if (!BackendChoice::install(parser.value(simulator), QCoreApplication::applicationDirPath(), backendError)) {
        error(backendError);
        return kExitNoDrive;
    }

    cQPackage package(UpdaterPackage::kTag, UpdaterPackage::kName);
    const QString opened = UpdaterPackage::open(package, parser.value(packagePath));
    if (opened.isEmpty()) {
        if (parser.isSet(packagePath))
            error(QStringLiteral("%1: %2").arg(parser.value(packagePath), packageProblem(package)));
        else
            error(defaultPackageProblem(package));
        return kExitPackage;
    }
    const int version = package.GetVersion();
    if (version == -1) {
        error(QStringLiteral("%1: the package carries no version").arg(opened));
        return kExitPackage;
    }
    std::printf("Package %s: %s\n", opened.toLocal8Bit().constData(),
                UpdaterPackage::formatTitle(UpdaterPackage::titleFormat(package), version).toLocal8Bit().constData());

    TavexScsiLib::registerDriveInfoMetaType();
    TavexScsiLib::ScsiDrivesManager manager;
    std::list<TavexScsiLib::spDriveInfo> drives;
    const QList<KivaDeviceList::Item> items = KivaDeviceList::list(manager, drives);
    if (items.isEmpty()) {
        // A drive that is attached but cannot be reached says why (such as a device node the
        // user may not open, and what grants access to it).
        const std::string why = KivaPlatform::currentBackend()->lastFailureText();
        error(why.empty() ? QStringLiteral("no KIVA drive found")
                          : QStringLiteral("no KIVA drive found: %1").arg(QString::fromStdString(why)));
        return kExitNoDrive;
    }

    if (parser.isSet(list)) {
        for (const KivaDeviceList::Item& item : items)
            std::printf("%s\n", item.text.toLocal8Bit().constData());
        return kExitSuccess;
    }

    QList<KivaDeviceList::Item> chosen;
    if (parser.isSet(all)) {
        chosen = items;
    } else if (driveIndex < items.size()) {
        chosen.append(items.at(driveIndex));
    } else {
        error(QStringLiteral("no drive [%1]: %2 KIVA drive(s) found, see --list").arg(driveIndex).arg(items.size()));
        return kExitNoDrive;
    }

    if (package.GetFileVersion(UpdaterPackage::kToolPartTag) == -1)
        std::printf("The package has no %s entry: there is nothing to write.\n", UpdaterPackage::kToolPartTag);

    if (!parser.isSet(yes)) {
        if (!KivaPlatform::standardInputIsTerminal()) {
            error(QStringLiteral("not updating without confirmation: standard input is not a terminal (use --yes)"));
            return kExitUsage;
        }
        QStringList names;
        for (const KivaDeviceList::Item& item : chosen)
            names.append(QStringLiteral("'%1'").arg(item.text));
        if (!confirm(QStringLiteral("Rewrite the tool partition of %1? Its volumes will be ejected.")
                         .arg(names.join(QStringLiteral(", "))))) {
            error(QStringLiteral("not confirmed; nothing was done"));
            return kExitUsage;
        }
    }

    const unsigned long long total = imageSize(package);
    int exitCode = kExitSuccess;
    for (const KivaDeviceList::Item& item : chosen) {
        const int code = exitCodeOf(updateDrive(item, package, total));
        if (exitCode == kExitSuccess)
            exitCode = code;
    }
    return exitCode;
}
