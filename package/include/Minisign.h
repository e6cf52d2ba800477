// Key and signature files in the minisign format, read and written as text. Pure functions over
// bytes: no file, no cryptography (PackageSignature does that).
//
//   public key:  untrusted comment line, base64("Ed" key-id[8] public-key[32])
//   secret key:  untrusted comment line, base64("Ed" kdf[2] "B2" salt[32] opslimit[8] memlimit[8]
//                key-id[8] secret-key[64] checksum[32]), the last 104 bytes XORed with the
//                password's scrypt output when kdf is "Sc" (kdf is two zero bytes otherwise)
//   signature:   untrusted comment line, base64(algorithm[2] key-id[8] signature[64]),
//                "trusted comment: " line, base64(signature over signature[64] + trusted comment)
// Numbers are little-endian. Lines end with "\n" (a "\r" before it is accepted).
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

namespace Minisign {

// Files longer than this are not key or signature files (a trusted comment may hold 8 KiB).
inline constexpr int kMaxFileSize = 16384;

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey
{
    KeyId keyId{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature
{
    bool prehashed = true; // "ED": over the BLAKE2b-512 hash of the file; "Ed": over the file
    KeyId keyId{};
    std::array<std::uint8_t, 64> signature{};
    QByteArray trustedComment; // without its "trusted comment: " prefix
    std::array<std::uint8_t, 64> globalSignature{};
};

struct SecretKey
{
    bool encrypted = false;
    std::array<std::uint8_t, 32> salt{};
    std::uint64_t opsLimit = 0;
    std::uint64_t memLimit = 0;
    // Key id, secret key and checksum; enciphered while `encrypted`.
    std::array<std::uint8_t, 104> keyData{};
};

enum class ParseError {
    None,
    TooLarge,         // longer than kMaxFileSize
    NoComment,        // the first line is not an untrusted comment
    BadBase64,        // a data line is missing or not base64
    WrongLength,      // the data line decodes to the wrong number of bytes
    UnknownAlgorithm, // not Ed25519, or a key derivation or checksum this format does not know
    NoTrustedComment, // the third line of a signature is not a trusted comment
    ExtraLines,       // text after the file's last line
};

// A few words on the error: "not base64", "an unknown algorithm", ...
QString describe(ParseError error);

ParseError parsePublicKey(const QByteArray& text, PublicKey& key);
ParseError parseSignature(const QByteArray& text, Signature& signature);
ParseError parseSecretKey(const QByteArray& text, SecretKey& key);

QByteArray formatPublicKey(const PublicKey& key);
QByteArray formatSignature(const Signature& signature, const QByteArray& untrustedComment);
QByteArray formatSecretKey(const SecretKey& key, const QByteArray& untrustedComment);

// The key id as the format's tools show it: 16 upper-case hex digits of the little-endian number.
QString keyIdText(const KeyId& id);

} // namespace Minisign
