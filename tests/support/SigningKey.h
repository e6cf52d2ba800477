// A signing key made for one test, and the key and signature files it writes. Tests using it link
// the package library.
#pragma once

#include "Minisign.h"
#include "PackageSignature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace KivaTest {

struct SigningKey
{
    Minisign::PublicKey publicKey;
    PackageSignature::SecretBytes secret{};

    SigningKey()
    {
        Minisign::SecretKey stored;
        PackageSignature::generate(QByteArray(), publicKey, stored);
        Minisign::KeyId id{};
        PackageSignature::unlock(stored, QByteArray(), secret, id);
    }

    QString id() const { return Minisign::keyIdText(publicKey.keyId); }

    static bool writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

    // The public key as FOLDER/NAME, where the updater looks for trusted keys, writable by its
    // owner alone in a folder of the same kind (whatever the umask).
    bool install(const QString& folder, const QString& name = QStringLiteral("maker.pub")) const
    {
        const QString path = QDir(folder).filePath(name);
        return writeFile(path, Minisign::formatPublicKey(publicKey))
               && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther)
               && QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }

    // The signature of the file as it is now, with the given trusted comment.
    Minisign::Signature signatureOf(const QString& path, const QByteArray& comment) const
    {
        PackageSignature::Hash hash{};
        qint64 size = 0;
        QString error;
        PackageSignature::hashFile(path, hash, size, error);
        return PackageSignature::sign(hash, secret, publicKey.keyId, comment);
    }

    // Writes PATH.minisig for the package at path, naming its version and the file's size.
    bool signPackage(const QString& path, quint32 version) const
    {
        return writeSignature(path, signatureOf(path, PackageSignature::trustedComment(version, QFileInfo(path).size())));
    }

    static bool writeSignature(const QString& path, const Minisign::Signature& signature)
    {
        return writeFile(path + QLatin1String(PackageSignature::kSuffix),
                         Minisign::formatSignature(signature, "signature from a test key"));
    }
};

} // namespace KivaTest
