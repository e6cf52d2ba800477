// The password of a secret key, for sign and keygen: where it comes from, how it is read, and the
// bytes it is held in, wiped when they go.
#pragma once

#include "KivapkgConsole.h"

#include <QByteArray>

#include <string>

namespace kivapkg {

// Where a key's password comes from: the terminal (asked for, not shown), a file descriptor a
// script opened, or nowhere (keygen: an unencrypted secret key).
struct PasswordSource
{
    int fd = -1;
    bool none = false;
};

// The bytes of a password, wiped when it goes.
class Password
{
public:
    Password() = default;
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;
    ~Password();

    QByteArray& bytes() { return mBytes; }
    // Takes the line's bytes and wipes the line.
    void take(std::string& line);

private:
    QByteArray mBytes;
};

// The options sign and keygen share: --password-fd N into `password`, and --secret-key FILE, which
// both need. False with exitCode set to the usage error.
bool secretKeyOptions(const KivaTools::CommandLine& line, const std::string& command, PasswordSource& password,
                      int& exitCode);

// Reads a password from the descriptor, or asks on the terminal (twice when `confirm`). False, with
// the reason on err, when there is none.
bool readPassword(const PasswordSource& source, bool confirm, Password& password, Console& console);

} // namespace kivapkg
