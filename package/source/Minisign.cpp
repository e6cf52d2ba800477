/*
 * Converts minisign public keys, signatures and secret keys between their text files and plain
 * structs, without doing any cryptography. Each parser runs the text through splitLines, decodes
 * the base64 data line to an exact length, checks the algorithm bytes, then walks the fields with
 * take and takeNumber in file order. The formatters append the same fields in the same order with
 * put and putNumber, so a change to one side's layout must be made on the other. A parser reports
 * failure through ParseError, and its output struct counts only when the result is None.
 */
#include "Minisign.h"

#include "ByteOrder.h"

#include <QList>

#include <cstring>

namespace Minisign {

namespace {

// The trailing space belongs to the prefix, so cutting the prefix off leaves just the comment's
// own text.
const QByteArray kCommentPrefix = QByteArrayLiteral("untrusted comment: ");
const QByteArray kTrustedPrefix = QByteArrayLiteral("trusted comment: ");
const char kKeyAlgorithm[] = "Ed";
// Differs from kKeyAlgorithm only in case, so these two bytes must be compared case-sensitively.
const char kHashedAlgorithm[] = "ED";
const char kScrypt[] = "Sc";
const char kBlake2[] = "B2";
constexpr int kPublicKeyBytes = 2 + 8 + 32;
constexpr int kSignatureBytes = 2 + 8 + 64;
// 158 bytes: key algorithm, derivation, checksum algorithm, salt, two 64-bit limits, then the key
// data.
constexpr int kSecretKeyBytes = 2 + 2 + 2 + 32 + 8 + 8 + 104;

// The lines of a file with their "\r\n" or "\n" taken off; false when more than `count` lines
// hold text.
bool splitLines(const QByteArray& text, int count, QList<QByteArray>& lines, ParseError& error)
{
    // Checked before the split, so an oversized file is not copied into lines.
    if (text.size() > kMaxFileSize) {
        error = ParseError::TooLarge;
        return false;
    }
    lines = text.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // A final newline leaves an empty last element: "a\nb\n" splits into three, and the third is
    // dropped here when count is 2.
    while (lines.size() > count && lines.last().isEmpty())
        lines.removeLast();
    if (lines.size() > count) {
        error = ParseError::ExtraLines;
        return false;
    }
    // Padding lets the parsers index every expected line; an absent data line becomes empty and
    // decode refuses it.
    while (lines.size() < count)
        lines.append(QByteArray());
    if (!lines[0].startsWith(kCommentPrefix)) {
        error = ParseError::NoComment;
        return false;
    }
    return true;
}

ParseError decode(const QByteArray& line, int size, QByteArray& bytes)
{
    // Empty text would decode without error to zero bytes, so it is caught here and reported as a
    // missing line rather than a wrong length.
    if (line.isEmpty())
        return ParseError::BadBase64;
    // Without the abort option, characters outside the base64 alphabet would be skipped silently.
    auto result = QByteArray::fromBase64Encoding(line, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return ParseError::BadBase64;
    if (result.decoded.size() != size)
        return ParseError::WrongLength;
    bytes = result.decoded;
    return ParseError::None;
}

// Copies N bytes and moves `at` past them. There is no bounds check: decode must have confirmed
// the total length first.
template <std::size_t N>
void take(const QByteArray& bytes, int& at, std::array<std::uint8_t, N>& out)
{
    std::memcpy(out.data(), bytes.constData() + at, N);
    at += int(N);
}

std::uint64_t takeNumber(const QByteArray& bytes, int& at)
{
    const std::uint64_t value = KivaPlatform::getLittleEndian64(reinterpret_cast<const std::uint8_t*>(bytes.constData()) + at);
    at += 8;
    return value;
}

template <std::size_t N>
void put(QByteArray& bytes, const std::array<std::uint8_t, N>& in)
{
    bytes.append(reinterpret_cast<const char*>(in.data()), int(N));
}

void putNumber(QByteArray& bytes, std::uint64_t value)
{
    std::uint8_t number[8];
    KivaPlatform::putLittleEndian64(number, value);
    bytes.append(reinterpret_cast<const char*>(number), sizeof number);
}

// Builds the first two lines shared by all three file kinds. The comment must hold no line break,
// or the data would no longer be on the second line.
QByteArray fileText(const QByteArray& comment, const QByteArray& data)
{
    return kCommentPrefix + comment + '\n' + data.toBase64() + '\n';
}

} // namespace

QString describe(ParseError error)
{
    switch (error) {
    case ParseError::None: return QStringLiteral("well formed");
    case ParseError::TooLarge: return QStringLiteral("too large (over %1 bytes)").arg(kMaxFileSize);
    case ParseError::NoComment: return QStringLiteral("its first line is not an untrusted comment");
    case ParseError::BadBase64: return QStringLiteral("a data line is missing or not base64");
    case ParseError::WrongLength: return QStringLiteral("a data line has the wrong length");
    case ParseError::UnknownAlgorithm: return QStringLiteral("an unknown algorithm");
    case ParseError::NoTrustedComment: return QStringLiteral("its third line is not a trusted comment");
    case ParseError::ExtraLines: return QStringLiteral("more lines than the format has");
    }
    return QString();
}

ParseError parsePublicKey(const QByteArray& text, PublicKey& key)
{
    QList<QByteArray> lines;
    ParseError error = ParseError::None;
    if (!splitLines(text, 2, lines, error))
        return error;
    QByteArray bytes;
    if ((error = decode(lines[1], kPublicKeyBytes, bytes)) != ParseError::None)
        return error;
    if (!bytes.startsWith(kKeyAlgorithm))
        return ParseError::UnknownAlgorithm;
    // Skips the algorithm; the id then takes bytes 2 to 9 and the key 10 to 41, which uses up all
    // 42.
    int at = 2;
    take(bytes, at, key.keyId);
    take(bytes, at, key.key);
    return ParseError::None;
}

ParseError parseSignature(const QByteArray& text, Signature& signature)
{
    QList<QByteArray> lines;
    ParseError error = ParseError::None;
    if (!splitLines(text, 4, lines, error))
        return error;
    QByteArray bytes;
    if ((error = decode(lines[1], kSignatureBytes, bytes)) != ParseError::None)
        return error;
    if (bytes.startsWith(kHashedAlgorithm))
        signature.prehashed = true;
    else if (bytes.startsWith(kKeyAlgorithm))
        signature.prehashed = false;
    else
        return ParseError::UnknownAlgorithm;
    // The fields are filled before the trusted comment is checked, so a failed parse can leave the
    // struct partly written.
    int at = 2;
    take(bytes, at, signature.keyId);
    take(bytes, at, signature.signature);
    if (!lines[2].startsWith(kTrustedPrefix))
        return ParseError::NoTrustedComment;
    signature.trustedComment = lines[2].mid(kTrustedPrefix.size());
    if ((error = decode(lines[3], 64, bytes)) != ParseError::None)
        return error;
    // The buffer now holds only the 64 bytes of the global signature, so reading restarts at its
    // beginning.
    at = 0;
    take(bytes, at, signature.globalSignature);
    return ParseError::None;
}

ParseError parseSecretKey(const QByteArray& text, SecretKey& key)
{
    QList<QByteArray> lines;
    ParseError error = ParseError::None;
    if (!splitLines(text, 2, lines, error))
        return error;
    QByteArray bytes;
    if ((error = decode(lines[1], kSecretKeyBytes, bytes)) != ParseError::None)
        return error;
    // Either "Sc" for a password-derived cipher or two zero bytes for key data stored in the
    // clear.
    const QByteArray kdf = bytes.mid(2, 2);
    if (!bytes.startsWith(kKeyAlgorithm) || bytes.mid(4, 2) != kBlake2
        || (kdf != kScrypt && kdf != QByteArray(2, '\0')))
        return ParseError::UnknownAlgorithm;
    key.encrypted = kdf == kScrypt;
    // Past the three two-byte tags: salt at 6, limits at 38 and 46, key data from 54 to 157.
    int at = 6;
    take(bytes, at, key.salt);
    key.opsLimit = takeNumber(bytes, at);
    key.memLimit = takeNumber(bytes, at);
    take(bytes, at, key.keyData);
    return ParseError::None;
}

QByteArray formatPublicKey(const PublicKey& key)
{
    QByteArray bytes(kKeyAlgorithm);
    put(bytes, key.keyId);
    put(bytes, key.key);
    return fileText("minisign public key " + keyIdText(key.keyId).toLatin1(), bytes);
}

QByteArray formatSignature(const Signature& signature, const QByteArray& untrustedComment)
{
    QByteArray bytes(signature.prehashed ? kHashedAlgorithm : kKeyAlgorithm);
    put(bytes, signature.keyId);
    put(bytes, signature.signature);
    QByteArray global;
    put(global, signature.globalSignature);
    return fileText(untrustedComment, bytes) + kTrustedPrefix + signature.trustedComment + '\n' + global.toBase64()
           + '\n';
}

QByteArray formatSecretKey(const SecretKey& key, const QByteArray& untrustedComment)
{
    QByteArray bytes(kKeyAlgorithm);
    // The length is given explicitly because a zero byte would end a C string and the two bytes
    // would be lost.
    bytes += key.encrypted ? QByteArray(kScrypt) : QByteArray(2, '\0');
    bytes += kBlake2;
    put(bytes, key.salt);
    putNumber(bytes, key.opsLimit);
    putNumber(bytes, key.memLimit);
    put(bytes, key.keyData);
    return fileText(untrustedComment, bytes);
}

// Prints the id as a little-endian number, last byte first, two digits each: bytes 01 02 03 04 05
// 06 07 08 give "0807060504030201".
QString keyIdText(const KeyId& id)
{
    QString text;
    for (int i = 7; i >= 0; --i)
        text += QStringLiteral("%1").arg(id[std::size_t(i)], 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

} // namespace Minisign
