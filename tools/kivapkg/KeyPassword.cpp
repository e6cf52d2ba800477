/*
 * Gets a secret key's password into a Password and wipes the plain copies it makes on the way.
 * secretKeyOptions() fills a PasswordSource from the command line, and readPassword() then reads
 * one line from that source. take() moves the line into the Password, whose destructor overwrites
 * the bytes.
 */
#include "KeyPassword.h"

#include "PackageSignature.h"

#include "Terminal.h"

namespace kivapkg {
namespace {

// Room for a password read into one buffer: a line that outgrows its buffer leaves copies of its
// start behind in freed memory.
constexpr std::size_t kPasswordRoom = 4096;

} // namespace

Password::~Password()
{
    PackageSignature::wipe(mBytes.data(), std::size_t(mBytes.size()));
}

void Password::take(std::string& line)
{
    // This QByteArray constructor copies the bytes, so the line can be overwritten next without
    // harming mBytes.
    mBytes = QByteArray(line.data(), qsizetype(line.size()));
    PackageSignature::wipe(line.data(), line.size());
}

bool secretKeyOptions(const KivaTools::CommandLine& line, const std::string& command, PasswordSource& password,
                      int& exitCode)
{
    // Without the option fd keeps its -1, which readPassword() takes as the terminal. "abc" and
    // "-1" are refused, 0 is accepted.
    if (line.has("password-fd")) {
        bool number = false;
        password.fd = optionText(line, "password-fd").toInt(&number);
        if (!number || password.fd < 0) {
            exitCode = usageError(command, QStringLiteral("--password-fd '%1' is not a file descriptor number")
                                               .arg(optionText(line, "password-fd")));
            return false;
        }
    }
    if (!line.has("secret-key")) {
        exitCode = usageError(command, QStringLiteral("%1 needs --secret-key FILE").arg(QString::fromStdString(command)));
        return false;
    }
    return true;
}

bool readPassword(const PasswordSource& source, bool confirm, Password& password, Console& console)
{
    std::string line;
    line.reserve(kPasswordRoom);
    // A descriptor wins over the terminal and is read once: `confirm` has no effect on this
    // branch.
    if (source.fd >= 0) {
        std::string error;
        if (!KivaPlatform::readLineFromDescriptor(source.fd, line, error)) {
            console.err << "kivapkg: cannot read the password from file descriptor " << source.fd << ": "
                        << QString::fromStdString(error) << Qt::endl;
            return false;
        }
        password.take(line);
        return true;
    }
    if (!KivaPlatform::readHiddenLine("Password: ", line)) {
        console.err << "kivapkg: no terminal to ask for the password on; give it with --password-fd N" << Qt::endl;
        return false;
    }
    password.take(line);
    if (!confirm)
        return true;
    // A second Password, so that the repeated entry is wiped on each return below, whether it
    // matches or not.
    Password again;
    if (!KivaPlatform::readHiddenLine("Password (again): ", line)) {
        console.err << "kivapkg: no password given" << Qt::endl;
        return false;
    }
    again.take(line);
    if (again.bytes() != password.bytes()) {
        console.err << "kivapkg: the passwords differ" << Qt::endl;
        return false;
    }
    return true;
}

} // namespace kivapkg
