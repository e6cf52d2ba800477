/*
 * Compares the driver present on the computer with the one in the installer package and, when it
 * is absent or older, asks the user for permission and opens the package. CheckForScsiDriver
 * decides with the help of kextInstalledVersionOlder, and installationFailureDetails words the
 * explanation when the package is missing or does not open. Once the question has been shown the
 * result is false whatever the answer, since a started installation is not waited for. The
 * functions keep no state of their own and ask the platform backend afresh on each call.
 */
#include "ScsiDriverCheck.h"

#include "QTavexMessageBox.h"

#include "Backend.h"
#include "PlatformResult.h"

#include <QCoreApplication>
#include <QDebug>

namespace {

const char* const kCaption = "KIVA updater";

// Why the installation could not be started, and what does it by hand.
QString installationFailureDetails(bool packageFound, int openResult)
{
    // openResult matters only when packageFound is true and the backend has no failure text of its
    // own; with a missing package it is still -1 and goes unused.
    auto backend = KivaPlatform::currentBackend();
    QString reason;
    if (!packageFound) {
        reason = QCoreApplication::translate("QObject", "The installer package is missing from the program's folder.");
    } else {
        const std::string failure = backend->lastFailureText();
        reason = failure.empty()
                     ? QCoreApplication::translate("QObject", "The installer could not be started (%1).")
                           .arg(QString::fromUtf8(KivaPlatform::resultText(openResult)))
                     : QString::fromStdString(failure);
    }
    // The manual command is added on its own line after any of the reasons above, and left out
    // when the backend has none.
    const std::string command = backend->driverInstallation().manualInstallCommand();
    if (!command.empty())
        reason += QLatin1Char('\n')
            + QCoreApplication::translate("QObject", "To install the components by hand, run:\n%1")
                  .arg(QString::fromStdString(command));
    return reason;
}

} // namespace

bool kextInstalledVersionOlder()
{
    auto backend = KivaPlatform::currentBackend();
    KivaPlatform::DriverInstallation& driver = backend->driverInstallation();
    const std::optional<std::string> installer = driver.installerPackageVersion();
    const std::optional<std::string> installed = driver.installedDriverVersion();

    // Without the installer's version there is nothing newer to offer; an installed driver whose
    // version cannot be read is treated as older, so that the installation is offered.
    if (!installer)
        return false;
    if (!installed)
        return true;
    // Equal versions compare as 0 and so do not count as older; installed 1.0.2 against installer
    // 1.0.3 gives a negative value and leads to the offer.
    return QString::compare(QString::fromUtf8(*installed), QString::fromUtf8(*installer),
                            Qt::CaseInsensitive) < 0;
}

bool CheckForScsiDriver()
{
    auto backend = KivaPlatform::currentBackend();
    KivaPlatform::DriverInstallation& driver = backend->driverInstallation();
    if (driver.installedDriverExists() && !kextInstalledVersionOlder())
        return true;

    const int answer = QTavexMessageBox::messagebox(
        QString::fromLatin1(kCaption),
        QCoreApplication::translate("QObject", "This is the first time you use KIVA drive with this computer."),
        QCoreApplication::translate("QObject",
                                    "The use of the KIVA drive requires the installation of new system components.\n"
                                    "Please click on the 'Install' button to authorize installation of these components."),
        QMessageBox::Warning, QTavexMessageBox::Ok | QTavexMessageBox::Default,
        QTavexMessageBox::Cancel | QTavexMessageBox::Escape, QTavexMessageBox::NoButton,
        QCoreApplication::translate("QObject", "Install"));
    // The answer is the low byte of the code, so the button passed as Ok | Default (0x101) comes
    // back as Ok (1) and can be compared directly.
    if (answer != QTavexMessageBox::Ok)
        return false;

    // The opener hands the package to the system's installer and returns at once; the user starts
    // the updater again once the driver is in place.
    const std::optional<std::string> package = driver.installerPackagePath();
    // Stays -1 when there is no package, because the && below then skips openDocument; 0 from
    // openDocument means the package was opened.
    int opened = -1;
    if (package && (opened = driver.openDocument(*package)) == 0)
        return false;

    qDebug("Tavex SCSI Driver installation failed");
    QTavexMessageBox::messageboxWithDetails(
        QString::fromLatin1(kCaption),
        QCoreApplication::translate("QObject", "System component installation error."),
        QCoreApplication::translate("QObject", "The installation of the required system components cannot be done."),
        installationFailureDetails(package.has_value(), opened), QMessageBox::Critical,
        QTavexMessageBox::Ok | QTavexMessageBox::Default, QTavexMessageBox::NoButton, QTavexMessageBox::NoButton);
    return false;
}
