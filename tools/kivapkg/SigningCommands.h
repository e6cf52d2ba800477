// kivapkg's signing commands: making a key pair, signing a package, checking its signature, and what
// `info` says about the signature beside a package. Keys and signatures are in the minisign format.
#pragma once

#include "PackageCommands.h"

#include <QJsonObject>
#include <QString>

namespace kivapkg {

// Where a key's password comes from: the terminal (asked for, not shown), a file descriptor a
// script opened, or nowhere (keygen: an unencrypted secret key).
struct PasswordSource
{
    int fd = -1;
    bool none = false;
};

struct KeygenOptions
{
    QString publicKey;
    QString secretKey;
    PasswordSource password;
    bool force = false; // replace key files that exist
};

int RunKeygen(const KeygenOptions& options, Console& console);
// Writes PACKAGE.minisig, whose trusted comment names the package's version and size.
int RunSign(const QString& package, const QString& secretKey, const PasswordSource& password,
            const PackageIdentity& identity, Console& console);
// Checks PACKAGE.minisig against the public key and the whole file; ExitDamaged when it fails.
int CheckSignature(const QString& package, const QString& publicKey, Console& console);

// The signature beside a package as `info` shows it: signer's key id and trusted comment, or none.
struct SignatureSummary
{
    QString text;     // "key 7C1161364059CC24, \"kiva-updater package 1.2.3.4 size 3000\"" or "none (unsigned)"
    QJsonObject json; // {"keyId", "trustedComment"} or {"error"}; empty when unsigned
};
SignatureSummary summarizeSignature(const QString& package);

} // namespace kivapkg
