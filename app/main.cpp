// The KIVA updater window program.
#include "BackendChoice.h"
#include "QTavexMessageBox.h"
#include "ScsiDriverCheck.h"
#include "UpdaterPackage.h"
#include "cKIVAUpdater.h"

#include <QApplication>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cstdio>
#include <cstring>

namespace {

// Reports what the window shows once it is up; off unless QT_LOGGING_RULES="kiva.window.debug=true".
Q_LOGGING_CATEGORY(lcWindow, "kiva.window", QtWarningMsg)

// %s is the name the program was started by (KIVAUpdater in the build, kiva-updater installed).
const char* const kUsage =
    "Usage: %s [--simulator DIR] [--package FILE]\n"
    "\n"
    "Shows the KIVA updater window. The package kivaupdate.cab (else .kivaupdate.cab) is\n"
    "looked for in the current directory, then in the data folder installed with the\n"
    "program (/usr/share/kiva-updater for /usr/bin/kiva-updater).\n"
    "\n"
    "  --simulator DIR   use the simulated drives kept in DIR instead of real ones\n"
    "  --package FILE    use this package instead of looking for one\n"
    "  --version         print the program's version\n"
    "  -h, --help        show this help\n"
    "\n"
    "Exit codes: 0 after Quit (or when the driver check ends the program), 1 usage error,\n"
    "255 (-1) the package cannot be loaded or there is no access to drives.\n";

} // namespace

int main(int argc, char** argv)
{
    const QByteArray program = QFileInfo(QString::fromLocal8Bit(argc > 0 ? argv[0] : "KIVAUpdater")).fileName().toLocal8Bit();
    // Help and version need no display, so they are answered before the toolkit looks for one.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf(kUsage, program.constData());
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", program.constData(), KIVA_VERSION);
            return 0;
        }
    }

    QApplication app(argc, argv);
    // The form connects its widgets' slots by name, and the toolkit would warn about the window's
    // other "on_" slots, which are connected to the worker instead.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.core.qmetaobject.connectslotsbyname.warning=false"));

    // What the toolkit did not take for itself: --simulator DIR and --package FILE, in the tools'
    // voice when wrong.
    QString simulator;
    QString package;
    QString problem;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (int i = 0; i < arguments.size() && problem.isEmpty(); ++i) {
        const QString& word = arguments[i];
        const QString name = word.section(QLatin1Char('='), 0, 0);
        QString* value = name == QLatin1String("--simulator") ? &simulator
                         : name == QLatin1String("--package") ? &package
                                                              : nullptr;
        if (value && word.contains(QLatin1Char('='))) {
            *value = word.section(QLatin1Char('='), 1);
        } else if (value) {
            if (i + 1 < arguments.size() && !arguments[i + 1].startsWith(QLatin1Char('-')))
                *value = arguments[++i];
            else
                problem = QStringLiteral("option '%1' needs a value").arg(word);
        } else if (word.startsWith(QLatin1Char('-'))) {
            problem = QStringLiteral("unknown option '%1'").arg(word.section(QLatin1Char('='), 0, 0));
        } else {
            problem = QStringLiteral("unexpected argument '%1'").arg(word);
        }
    }
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.constData(), problem.toLocal8Bit().constData(),
                     program.constData());
        return 1;
    }

    QString error;
    if (!BackendChoice::install(simulator, QCoreApplication::applicationDirPath(), error)) {
        std::fprintf(stderr, "%s: %s\n", program.constData(), error.toLocal8Bit().constData());
        QTavexMessageBox::messagebox(QObject::tr("KIVA updater error..."), QObject::tr("The drives cannot be reached."),
                                     error, QMessageBox::Critical, QTavexMessageBox::Ok, QTavexMessageBox::NoButton,
                                     QTavexMessageBox::NoButton);
        return -1;
    }

    if (!CheckForScsiDriver())
        return 0;

    int result = -1;
    {
        cKIVAUpdater window;
        window.SetPackageSearch(package, {UpdaterPackage::installedDataFolder()});
        if (window.setup()) {
            window.show();
            qCDebug(lcWindow).noquote() << "shown, titled" << window.windowTitle();
            result = app.exec();
        }
    }
    return result;
}
