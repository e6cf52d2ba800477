// kivapkg keygen: a signing key pair in minisign's format, the secret key encrypted with a password
// and readable by its owner alone.
#pragma once

#include "KeyPassword.h"
#include "KivapkgConsole.h"

namespace kivapkg {

struct KeygenOptions
{
    QString publicKey;
    QString secretKey;
    PasswordSource password;
    bool force = false; // replace key files that exist
};

Command keygenCommand();

int RunKeygen(const KeygenOptions& options, Console& console);

} // namespace kivapkg
