// Where the window looks for its package and what it found there: the file that opened, what the
// package's signature showed, and, when no usable package was found, the alert that says why.
#pragma once

#include "PackageTrust.h"
#include "UpdateAdvice.h"
#include "cQPackage.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

class PackageSearch
{
    Q_DECLARE_TR_FUNCTIONS(cKIVAUpdater)

public:
    // Looks in the data folder installed with the program.
    PackageSearch();

    // The file given, or without one kivaupdate.cab (else .kivaupdate.cab) in the current
    // directory and then in each folder.
    void set(const QString& path, const QStringList& folders);
    // Reads the trusted keys and opens the package, its signature checked; false when no file
    // opened.
    bool open(cQPackage& package);
    // What the package's signature showed.
    const PackageTrust::Verdict& trust() const { return mTrust; }
    // Tells the user that no usable package was loaded, and why.
    void tellNoPackage() const;

private:
    // Why no usable package was loaded, and what it concerns (a file, or the folders looked in).
    UpdateAdvice::Refusal refusal(QString& subject) const;
    // The candidate files the search looks at.
    QStringList candidates() const;

    QString mPath;                // the package file given, or empty
    QStringList mFolders;         // searched after the current directory without one
    QString mFile;                // the file that opened
    PackageTrust::Keys mKeys;     // the trusted signing keys
    PackageTrust::Verdict mTrust; // what the package's signature showed
};
