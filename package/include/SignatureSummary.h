// What the tools say about a package's signature: what the signature file beside it holds before it
// is checked (the signer's key id and the trusted comment), and the verdict of a check, in words.
#pragma once

#include "PackageSignature.h"

#include <QString>

namespace PackageSignature {

struct Summary
{
    enum class State {
        Unsigned,   // no signature file beside the package
        Unreadable, // the file is there but cannot be read (problem says why)
        Malformed,  // the file is not a minisign signature (problem says what is wrong)
        Read,       // keyId and trustedComment hold what the signature says
    };
    State state = State::Unsigned;
    QString path;           // the signature file: the package's path and kSuffix
    QString problem;
    QString keyId;          // as Minisign::keyIdText writes it
    QString trustedComment; // as the signature holds it: outside text, not yet checked

    // One line for people: "none (unsigned)", "PATH cannot be read: why", "PATH is not a minisign
    // signature: why" or "key 7C1161364059CC24, \"kiva-updater package 1.2.3.4 size 3000\"", the
    // comment shown through printable.
    QString text() const;
};

// Reads the signature beside the package, without checking it.
Summary summarize(const QString& packagePath);

// One line on what a check found: "good: key 7C1161364059CC24, package 1.2.3.4, 3000 bytes" for a
// valid signature, describe(check) otherwise; outside text shown through printable.
QString verdictText(const Check& check);

} // namespace PackageSignature
