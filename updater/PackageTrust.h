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

#include <functional>
#include <memory>

class cQPackage;
namespace KivaPlatform {
class PrivateCopy;
}

namespace PackageTrust {

struct Keys
{
    QList<Minisign::PublicKey> keys;
    QStringList files; // every *.pub entry found, a key or not
    // "PATH: why it is not a trusted key", for every folder, and entry of one, that cannot be trusted.
    // While there is one, every package is refused: whoever could plant it may have planted or
    // removed others too.
    QStringList problems;
    bool installed() const { return !files.isEmpty() || !problems.isEmpty(); }
};

// The keys of the folders, in order: their *.pub files, each a regular file that is not hidden,
// owned by the user `owner` and writable by no one else, in a folder of the same kind. Other
// regular files (a README) are left alone; anything else is a problem. A missing folder holds no key.
Keys loadKeys(const QStringList& folders, unsigned int owner);
// The keys of the folders the current backend names, owned by the user it names.
Keys trustedKeys();

struct Verdict
{
    QString file; // the package file checked
    bool refused = false;
    bool keysInstalled = false;
    bool signatureFound = false;
    bool verified = false; // signed by a trusted key, for this file
    QString keyId;         // the signer's key id, when a signature could be read
    QStringList keyProblems; // the Keys' problems that refused the package
    quint32 signedVersion = 0;
    // Why the package is refused ("no signature file kivaupdate.cab.minisig"), or what was found
    // where nothing is refused ("unsigned", "signed by key ... (not checked: no trusted key
    // installed)").
    QString text;
};

// Reads the file at path once, into a private copy, and checks its signature over the copy's bytes.
// copy is null when the package is refused or cannot be read (copyError then says why). stop, when
// given, is asked between the blocks read; true ends the copy, which then fails.
Verdict check(const QString& path, const Keys& keys, std::shared_ptr<const KivaPlatform::PrivateCopy>& copy,
              QString& copyError, const std::function<bool()>& stop = {});
// The verdict alone, the copy let go.
Verdict check(const QString& path, const Keys& keys);

// Opens the package at path or, when path is empty, the first of UpdaterPackage::defaultPaths(folders)
// that opens, each candidate checked first; after opening, the version the signature names must be
// the package's. The package is opened from the checked private copy and never reads its path
// again: whoever needs it afterwards opens package.Copy(). Returns the name that opened, or an
// empty string; when a candidate was refused, verdict says why and the package is closed.
QString open(cQPackage& package, const QString& path, const Keys& keys, Verdict& verdict,
             const QStringList& folders = {}, const std::function<bool()>& stop = {});

// The newest package version recorded as installed on the drive, or -1. A drive is named as the
// history names it (KivaDeviceList::recordName): by its serial, else by its device name.
int newestInstalled(const QList<UpdateJournal::Entry>& history, const QString& drive);

// Why the package may not go onto the drive without the user's leave: it is older than the newest
// one installed there. Empty when it may (no key installed, never updated, not older, or the
// drive has no name at all).
QString olderProblem(const Verdict& verdict, int packageVersion, const QList<UpdateJournal::Entry>& history,
                     const QString& drive);

} // namespace PackageTrust
