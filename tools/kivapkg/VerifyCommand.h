// kivapkg verify: every stream of a package decoded through, and with --key its signature checked
// first.
#pragma once

#include "KivapkgConsole.h"

namespace kivapkg {

Command verifyCommand();

int RunVerify(const QString& package, const PackageIdentity& identity, Console& console);
// Checks PACKAGE.minisig against the public key and the whole file; ExitDamaged when it fails.
int CheckSignature(const QString& package, const QString& publicKey, Console& console);

} // namespace kivapkg
