/*
 * Signs packages and checks their signatures with libsodium, and creates and unlocks the secret
 * keys used for it. A package is hashed in a stream, and the hash is what gets signed; a second
 * signature covers the first one plus a trusted comment that states the package's version and
 * size. Verification goes the other way: it proves the comment first, then hashes the file and
 * compares size and signature. Secret keys are held in a 104-byte block of key id, secret key and
 * checksum, which is XORed with a password-derived stream when a password is set. Functions that
 * hold secrets in local buffers wipe them before returning.
 */
#include "PackageSignature.h"

#include "PackageFormat.h"

#include "FileStatus.h"

#include <QFile>
#include <QRegularExpression>

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace PackageSignature {

namespace {

// The cost of deriving a secret key's cipher from its password: scrypt with 32 MiB, about a
// tenth of a second. Keys that ask for more than 1 GiB are refused rather than tried.
constexpr std::uint64_t kOpsLimit = 1048576;
constexpr std::uint64_t kMemLimit = 33554432;
constexpr std::uint64_t kMaxMemLimit = 1073741824;
// 1 MiB per read in hashFile, so memory use does not grow with the package.
constexpr int kReadBuffer = 1 << 20;

const char kKeyAlgorithm[] = "Ed";

// The static local runs sodium_init once, even when several threads arrive together. The call
// returns 1 when the library was already initialised, hence the test for not negative.
bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// BLAKE2b-256 of "Ed", the key id and the secret key: the check that a password was right.
std::array<std::uint8_t, 32> checksum(const Minisign::KeyId& keyId, const std::uint8_t* secret)
{
    std::array<std::uint8_t, 32> sum{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sum.size());
    // Exactly two bytes, leaving out the string's terminator, which would change the sum.
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kKeyAlgorithm), 2);
    crypto_generichash_update(&state, keyId.data(), keyId.size());
    crypto_generichash_update(&state, secret, 64);
    crypto_generichash_final(&state, sum.data(), sum.size());
    return sum;
}

// XORs the key data with the password's scrypt output; false when the derivation fails.
bool applyPassword(std::array<std::uint8_t, 104>& data, const QByteArray& password, const Minisign::SecretKey& key)
{
    // The limit comes from the key file, so it is checked before scrypt tries to allocate that
    // much memory.
    if (key.memLimit > kMaxMemLimit)
        return false;
    std::array<std::uint8_t, 104> stream{};
    if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.constData(),
                                           std::size_t(password.size()), key.salt.data(), key.opsLimit,
                                           std::size_t(key.memLimit))
        != 0)
        return false;
    // XOR undoes itself, so this one function both encrypts in generate and decrypts in unlock,
    // given the same password, salt and limits.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] ^= stream[i];
    wipe(stream.data(), stream.size());
    return true;
}

// The 64 signature bytes followed directly by the comment. sign and verify both build the message
// here, so they cannot drift apart.
QByteArray globalMessage(const Minisign::Signature& signature)
{
    return QByteArray(reinterpret_cast<const char*>(signature.signature.data()), int(signature.signature.size()))
           + signature.trustedComment;
}

} // namespace

QByteArray trustedComment(quint32 version, qint64 size)
{
    return QStringLiteral("kiva-updater package %1 size %2").arg(PackageFormat::VersionText(version)).arg(size).toLatin1();
}

bool parseTrustedComment(const QByteArray& comment, quint32& version, qint64& size)
{
    // At most 18 digits of size always fit a signed 64-bit number, so the conversion below cannot
    // overflow.
    static const QRegularExpression form(
        QStringLiteral("^kiva-updater package (\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3}) size (\\d{1,18})$"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(comment));
    if (!match.hasMatch())
        return false;
    quint32 value = 0;
    for (int field = 1; field <= 4; ++field) {
        const uint part = match.captured(field).toUInt();
        // Three digits allow up to 999, but each part has to fit one byte of the version.
        if (part > 255)
            return false;
        value = (value << 8) | part;
    }
    version = value;
    size = match.captured(5).toLongLong();
    return true;
}

namespace {

// What stands at a path that is not a regular file, as "is a FIFO, not a regular file".
QString notRegular(KivaPlatform::FileStatus::Kind kind)
{
    return QStringLiteral("is %1, not a regular file").arg(QLatin1String(KivaPlatform::FileStatus::kindName(kind)));
}

} // namespace

bool readSmallFile(const QString& path, QByteArray& text, QString& error)
{
    // Opened without blocking, so that a FIFO or a device in the key's place is refused rather
    // than waited on.
    KivaPlatform::FileStatus::Entry file =
        KivaPlatform::FileStatus::readFile(QFile::encodeName(path).toStdString(), Minisign::kMaxFileSize + 1);
    if (file.read) {
        // This constructor copies the bytes, so wiping the source afterwards leaves the caller's
        // text intact. That copy is then the caller's to wipe if it holds a secret key.
        text = QByteArray(file.data.data(), qsizetype(file.data.size()));
        wipe(file.data.data(), file.data.size()); // it may be a secret key
        return true;
    }
    // With no error text to pass on, the message names the kind of thing found at the path.
    error = file.error.empty() ? notRegular(file.status.kind) : QString::fromStdString(file.error);
    return false;
}

Hasher::Hasher()
{
    // The state is kept as raw storage and cast to libsodium's type, so it has to be at least as
    // large.
    static_assert(sizeof(mState) >= sizeof(crypto_generichash_state), "Hasher's state holds libsodium's");
    mReady = sodiumReady();
    if (mReady)
        crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(mState), nullptr, 0, Hash().size());
}

// May be called any number of times; how the data is divided between calls does not affect the
// hash.
void Hasher::add(const unsigned char* data, std::size_t size)
{
    if (mReady)
        crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(mState), data, size);
    mSize += static_cast<qint64>(size);
}

// Ends the hash: the state must not be added to or finished again afterwards. The output length
// has to equal the one given at initialisation, and both come from Hash.
bool Hasher::finish(Hash& hash)
{
    if (!mReady)
        return false;
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(mState), hash.data(), hash.size());
    return true;
}

// Reads the file from start to end in blocks. The size it reports is the number of bytes hashed,
// not what the file system says, so it belongs to the same data as the hash.
bool hashFile(const QString& path, Hash& hash, qint64& size, QString& error)
{
    QFile file(path);
    if (!sodiumReady() || !file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    Hasher hasher;
    std::vector<char> buffer(kReadBuffer);
    for (;;) {
        const qint64 got = file.read(buffer.data(), kReadBuffer);
        // A negative count is a read error and must not be mistaken for zero, which is the end of
        // the file.
        if (got < 0) {
            error = file.errorString();
            return false;
        }
        if (got == 0)
            break;
        hasher.add(reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<std::size_t>(got));
    }
    size = hasher.size();
    return hasher.finish(hash);
}

Check verify(const QString& packagePath, const QByteArray& signatureText, const QList<Minisign::PublicKey>& keys)
{
    // The lambda refers to the caller's path, which is sound because the other overload calls it
    // before returning.
    return verify(signatureText, keys, [&packagePath](Hash& hash, qint64& size, QString& error) {
        return hashFile(packagePath, hash, size, error);
    });
}

// Runs the cheap checks first and asks for the hash only once the comment is proven and names a
// package. Each early return sets the result that describe turns into a message; the order decides
// which cause is reported when several apply.
Check verify(const QByteArray& signatureText, const QList<Minisign::PublicKey>& keys, const HashSource& hashOfFile)
{
    Check check;
    Minisign::Signature signature;
    const Minisign::ParseError parsed = Minisign::parseSignature(signatureText, signature);
    if (parsed != Minisign::ParseError::None) {
        // Only the detail is set here; the result keeps the value a new Check starts with.
        check.detail = Minisign::describe(parsed);
        return check;
    }
    check.keyId = signature.keyId;
    // Settled before any key is looked at: only signatures over the hash are accepted.
    if (!signature.prehashed) {
        check.result = Check::Result::Legacy;
        return check;
    }
    // An id only selects candidates and proves nothing, as it is a plain field of the signature
    // file.
    const auto hasId = [&](const Minisign::PublicKey& k) { return k.keyId == signature.keyId; };
    if (std::none_of(keys.begin(), keys.end(), hasId)) {
        check.result = Check::Result::UnknownKey;
        return check;
    }
    const QByteArray global = globalMessage(signature);
    // Several keys may share an id, so each match is tried. The one that proves the comment is
    // kept and must also verify the file's signature below.
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const Minisign::PublicKey& k) {
        return hasId(k) && sodiumReady()
               && crypto_sign_verify_detached(signature.globalSignature.data(),
                                              reinterpret_cast<const unsigned char*>(global.constData()),
                                              static_cast<unsigned long long>(global.size()), k.key.data())
                      == 0;
    });
    if (key == keys.end()) {
        check.result = Check::Result::CommentForged;
        return check;
    }
    // Version and size are taken from the comment only after its signature has been checked.
    if (!parseTrustedComment(signature.trustedComment, check.version, check.signedSize)) {
        check.result = Check::Result::NotForPackages;
        // Cut to 200 characters so that a long comment does not swamp the message.
        check.detail = QString::fromLatin1(signature.trustedComment.left(200));
        return check;
    }
    Hash hash{};
    if (!hashOfFile(hash, check.fileSize, check.detail)) {
        check.result = Check::Result::ReadFailed;
        return check;
    }
    // Compared before the signature, so a truncated or different file gets a message with both
    // sizes instead of a bare mismatch.
    if (check.fileSize != check.signedSize) {
        check.result = Check::Result::WrongSize;
        return check;
    }
    // The signed message is the hash itself, not the package's bytes.
    check.result = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key->key.data()) == 0
                       ? Check::Result::Valid
                       : Check::Result::Mismatch;
    return check;
}

// An empty string means the signature is valid. Otherwise the text is built from the fields verify
// had filled by the time it stopped.
QString describe(const Check& check)
{
    const QString id = Minisign::keyIdText(check.keyId);
    switch (check.result) {
    case Check::Result::Valid: return QString();
    case Check::Result::Malformed: return QStringLiteral("the signature file is not a minisign signature: %1").arg(check.detail);
    case Check::Result::Legacy:
        return QStringLiteral("the signature is in the legacy form that signs the file itself, which is not accepted; "
                              "sign the package again without -l");
    case Check::Result::UnknownKey: return QStringLiteral("signed by an unknown key (id %1)").arg(id);
    case Check::Result::CommentForged:
        return QStringLiteral("the signature's trusted comment is not signed by its key (id %1)").arg(id);
    case Check::Result::NotForPackages:
        return QStringLiteral("the signature's trusted comment does not name a package and its size: \"%1\"").arg(check.detail);
    case Check::Result::WrongSize:
        return QStringLiteral("the signature is for package %1 of %2 bytes, this file has %3 bytes")
            .arg(PackageFormat::VersionForPeople(check.version))
            .arg(check.signedSize)
            .arg(check.fileSize);
    case Check::Result::Mismatch: return QStringLiteral("the signature does not match the file");
    case Check::Result::ReadFailed: return QStringLiteral("the package cannot be read: %1").arg(check.detail);
    }
    return QString();
}

// Makes both signatures with the same key. For verify to accept the result, the comment must have
// the form trustedComment builds; it must also be free of line breaks, since the file gives it one
// line.
Minisign::Signature sign(const Hash& hash, const SecretBytes& secret, const Minisign::KeyId& keyId,
                         const QByteArray& comment)
{
    sodiumReady();
    Minisign::Signature signature;
    signature.prehashed = true;
    signature.keyId = keyId;
    signature.trustedComment = comment;
    crypto_sign_detached(signature.signature.data(), nullptr, hash.data(), hash.size(), secret.data());
    // Needs the first signature and the comment already in place, because the second signature
    // covers both.
    const QByteArray global = globalMessage(signature);
    crypto_sign_detached(signature.globalSignature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global.constData()),
                         static_cast<unsigned long long>(global.size()), secret.data());
    return signature;
}

// Fills the key data as id at 0, secret key at 8 and checksum at 72, 104 bytes in all. An empty
// password leaves this block unencrypted.
void generate(const QByteArray& password, Minisign::PublicKey& publicKey, Minisign::SecretKey& secretKey)
{
    sodiumReady();
    SecretBytes secret{};
    randombytes_buf(publicKey.keyId.data(), publicKey.keyId.size());
    crypto_sign_keypair(publicKey.key.data(), secret.data());
    // Resets whatever the caller passed in, so no old salt, limits or encrypted flag survive.
    secretKey = Minisign::SecretKey();
    std::memcpy(secretKey.keyData.data(), publicKey.keyId.data(), 8);
    std::memcpy(secretKey.keyData.data() + 8, secret.data(), 64);
    // Computed over the plain key and stored before encryption, which is what lets unlock
    // recognise the right password.
    const auto sum = checksum(publicKey.keyId, secret.data());
    std::memcpy(secretKey.keyData.data() + 72, sum.data(), sum.size());
    wipe(secret.data(), secret.size());
    if (password.isEmpty())
        return;
    secretKey.encrypted = true;
    // A fresh salt gives each key its own stream, even under the same password. Salt and limits
    // must be set before applyPassword, which reads them from this struct.
    randombytes_buf(secretKey.salt.data(), secretKey.salt.size());
    secretKey.opsLimit = kOpsLimit;
    secretKey.memLimit = kMemLimit;
    applyPassword(secretKey.keyData, password, secretKey);
}

// Decrypts a copy of the key data and accepts it only if the checksum matches. A wrong password
// shows up only there, since the XOR itself yields some bytes for any password. keyId is written
// before that check, so use it only when the result is true.
bool unlock(const Minisign::SecretKey& key, const QByteArray& password, SecretBytes& secret, Minisign::KeyId& keyId)
{
    if (!sodiumReady())
        return false;
    std::array<std::uint8_t, 104> data = key.keyData;
    if (key.encrypted && !applyPassword(data, password, key)) {
        wipe(data.data(), data.size());
        return false;
    }
    std::memcpy(keyId.data(), data.data(), 8);
    std::memcpy(secret.data(), data.data() + 8, 64);
    const auto sum = checksum(keyId, secret.data());
    // True when all 32 checksum bytes are zero, which is how an absent checksum looks.
    const bool noSum = std::all_of(data.begin() + 72, data.end(), [](std::uint8_t b) { return b == 0; });
    // A key saved without a password may carry no checksum; an encrypted one always does.
    const bool right = (!key.encrypted && noSum) || sodium_memcmp(sum.data(), data.data() + 72, sum.size()) == 0;
    wipe(data.data(), data.size());
    // After a wrong password these bytes are useless, and clearing them keeps a caller from
    // signing with them.
    if (!right)
        wipe(secret.data(), secret.size());
    return right;
}

// The 64-byte Ed25519 secret key carries its public key, so the public file can be rebuilt from an
// unlocked key alone.
Minisign::PublicKey publicKeyOf(const SecretBytes& secret, const Minisign::KeyId& keyId)
{
    Minisign::PublicKey key;
    key.keyId = keyId;
    sodiumReady();
    crypto_sign_ed25519_sk_to_pk(key.key.data(), secret.data());
    return key;
}

// A plain memset on a buffer that is not read again may be removed by the compiler; sodium_memzero
// is made to stay.
void wipe(void* data, std::size_t size)
{
    sodium_memzero(data, size);
}

} // namespace PackageSignature
