// The KIVA updater window program.
#include "BackendChoice.h"
#include "QTavexMessageBox.h"
#include "ScsiDriverCheck.h"
#include "cKIVAUpdater.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLoggingCategory>

#include <cstdio>
#include <cstring>

namespace {

const char* const kUsage =
    "Usage: KIVAUpdater [--simulator DIR]\n"
    "\n"
    "Shows the KIVA updater window. The package kivaupdate.cab (else .kivaupdate.cab) is\n"
    "looked for in the current directory.\n"
    "\n"
    "  --simulator DIR   use the simulated drives kept in DIR instead of real ones\n"
    "  -h, --help        show this help\n"
    "\n"
    "Exit codes: 0 after Quit (or when the driver check ends the program), 1 usage error,\n"
    "255 (-1) the package cannot be loaded or there is no access to drives.\n";

} // namespace

int main(int argc, char** argv)
{
    // Help needs no display, so it is answered before the toolkit looks for one.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }

    QApplication app(argc, argv);
    // The form connects its widgets' slots by name, and the toolkit would warn about the window's
    // other "on_" slots, which are connected to the worker instead.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.core.qmetaobject.connectslotsbyname.warning=false"));

    // What the toolkit did not take for itself.
    QCommandLineParser parser;
    const QCommandLineOption simulator(QStringLiteral("simulator"), QString(), QStringLiteral("DIR"));
    parser.addOption(simulator);
    if (!parser.parse(QCoreApplication::arguments()) || !parser.positionalArguments().isEmpty()) {
        const QString problem = parser.errorText().isEmpty()
                                    ? QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first())
                                    : parser.errorText();
        std::fprintf(stderr, "KIVAUpdater: %s\n%s", problem.toLocal8Bit().constData(), kUsage);
        return 1;
    }

    QString error;
    if (!BackendChoice::install(parser.value(simulator), QCoreApplication::applicationDirPath(), error)) {
        std::fprintf(stderr, "KIVAUpdater: %s\n", error.toLocal8Bit().constData());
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
        if (window.setup()) {
            window.show();
            result = app.exec();
        }
    }
    return result;
}
