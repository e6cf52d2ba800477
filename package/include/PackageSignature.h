// Signatures of package files: Ed25519 over the BLAKE2b-512 hash of the whole file, in the minisign
// format, with a trusted comment that names the package's version and size. Checking, signing and
// making keys; the cryptography is libsodium's.
#pragma once

#include "Minisign.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace PackageSignature {

// A package's signature lies beside it under this suffix.
inline constexpr const char* kSuffix = ".minisig";

using Hash = std::array<std::uint8_t, 64>;
using SecretBytes = std::array<std::uint8_t, 64>;

// "kiva-updater package 1.2.3.4 size 1397119", and back; false when the text is not of that form.
QByteArray trustedComment(quint32 version, qint64 size);
bool parseTrustedComment(const QByteArray& comment, quint32& version, qint64& size);

// Reads a key or signature file: at most one byte more than such a file may hold, so that a huge
// one reads as too large. False with the reason when it cannot be opened.
bool readSmallFile(const QString& path, QByteArray& text, QString& error);

// The hash a signature signs, taken over bytes as they come.
class Hasher
{
public:
    Hasher();
    void add(const unsigned char* data, std::size_t size);
    qint64 size() const { return mSize; }
    // False when the cryptography library cannot start.
    bool finish(Hash& hash);

private:
    alignas(64) unsigned char mState[384];
    qint64 mSize = 0;
    bool mReady = false;
};

// Hashes the file in one pass with a fixed buffer; false with the reason when it cannot be read.
bool hashFile(const QString& path, Hash& hash, qint64& size, QString& error);

// What checking a signature found, in the order the checks run.
struct Check
{
    enum class Result {
        Valid,
        Malformed,      // not a minisign signature (detail: what is wrong)
        Legacy,         // the legacy form that signs the file itself
        UnknownKey,     // no key given has the signature's key id
        CommentForged,  // the trusted comment is not signed by the key
        NotForPackages, // the trusted comment does not name a package and its size
        WrongSize,      // the trusted comment names another size than the file's
        Mismatch,       // the file is not the one that was signed
        ReadFailed,     // the package cannot be read (detail: why)
    };
    Result result = Result::Malformed;
    Minisign::KeyId keyId{};
    quint32 version = 0;  // from the trusted comment, once it is known to be signed
    qint64 signedSize = 0;
    qint64 fileSize = 0;
    QString detail;
};

// Checks the signature text against the file and the keys; the file is read only once the
// signature, its key and its trusted comment have passed. The key is the one with the signature's
// id that signed its trusted comment, so that another key claiming that id cannot shadow it.
Check verify(const QString& packagePath, const QByteArray& signatureText, const QList<Minisign::PublicKey>& keys);
// As above, for a file whose hash and size come from hashOfFile (false with the reason when they
// cannot be had), asked for only once the signature, its key and its trusted comment have passed.
using HashSource = std::function<bool(Hash& hash, qint64& size, QString& error)>;
Check verify(const QByteArray& signatureText, const QList<Minisign::PublicKey>& keys, const HashSource& hashOfFile);

// One phrase on a result that is not Valid ("the signature does not match the file").
QString describe(const Check& check);

// Signs the hash of a file; the key's id goes into the signature.
Minisign::Signature sign(const Hash& hash, const SecretBytes& secret, const Minisign::KeyId& keyId,
                         const QByteArray& comment);

// A new key pair. An empty password leaves the secret key unencrypted.
void generate(const QByteArray& password, Minisign::PublicKey& publicKey, Minisign::SecretKey& secretKey);

// The secret key's bytes and id; false when the password is wrong (the checksum does not match).
bool unlock(const Minisign::SecretKey& key, const QByteArray& password, SecretBytes& secret, Minisign::KeyId& keyId);

// The public key that belongs to a secret key's bytes.
Minisign::PublicKey publicKeyOf(const SecretBytes& secret, const Minisign::KeyId& keyId);

// Overwrites secret bytes so that they do not linger in freed memory.
void wipe(void* data, std::size_t size);

} // namespace PackageSignature
