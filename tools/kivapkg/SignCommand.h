// kivapkg sign: PACKAGE.minisig, made with a minisign secret key, whose trusted comment names the
// package's version and size.
#pragma once

#include "KeyPassword.h"
#include "KivapkgConsole.h"

namespace kivapkg {

Command signCommand();

int RunSign(const QString& package, const QString& secretKey, const PasswordSource& password,
            const PackageIdentity& identity, Console& console);

} // namespace kivapkg
