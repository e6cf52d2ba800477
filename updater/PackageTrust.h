// Which packages this computer accepts. While at least one trusted signing key is installed (in the
// folders the platform names), a package is used only with a valid signature by one of them,
// checked over the whole file before the package is opened; and a package older than the one last
// installed on a drive needs the user's leave. Without a key, every package that opens is used, as
// it always was, and a signature beside it is only reported.
#pragma once

#include "Minisign.h"
#include "UpdateJournal.h"

#include <QList>
#include <QString>
#include <QStringList>

class cQPackage;

namespace PackageTrust {

struct Keys
{
    QList<Minisign::PublicKey> keys;
    QStringList files;    // every key file found, readable or not
    QStringList problems; // "PATH: why it is not a key"
    // A key file that cannot be read still counts: it shows that packages are meant to be signed.
    bool installed() const { return !files.isEmpty(); }
};

// The *.pub files of the folders, in order.
Keys loadKeys(const QStringList& folders);
// The keys of the folders the current backend names.
Keys trustedKeys();

struct Verdict
{
    QString file; // the package file checked
    bool refused = false;
    bool keysInstalled = false;
    bool signatureFound = false;
    bool verified = false; // signed by a trusted key, for this file
    QString keyId;         // the signer's key id, when a signature could be read
    quint32 signedVersion = 0;
    // Why the package is refused ("no signature file kivaupdate.cab.minisig"), or what was found
    // where nothing is refused ("unsigned", "signed by key ... (not checked: no trusted key
    // installed)").
    QString text;
};

// Checks the file at path before it is opened.
Verdict check(const QString& path, const Keys& keys);

// Opens the package at path or, when path is empty, the first of UpdaterPackage::defaultPaths(folders)
// that opens, each candidate checked first; after opening, the version the signature names must be
// the package's. Returns the name that opened, or an empty string; when a candidate was refused,
// verdict says why and the package is closed.
QString open(cQPackage& package, const QString& path, const Keys& keys, Verdict& verdict,
             const QStringList& folders = {});

// The newest package version recorded as installed on the drive, or -1. A drive is named as the
// history names it (KivaDeviceList::recordName): by its serial, else by its device name.
int newestInstalled(const QList<UpdateJournal::Entry>& history, const QString& drive);

// Why the package may not go onto the drive without the user's leave: it is older than the newest
// one installed there. Empty when it may (no key installed, never updated, not older, or the
// drive has no name at all).
QString olderProblem(const Verdict& verdict, int packageVersion, const QList<UpdateJournal::Entry>& history,
                     const QString& drive);

} // namespace PackageTrust
