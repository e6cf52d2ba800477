// Key and signature files: the first byte picks the parser (public key, signature, secret key, the
// trusted comment of a package's signature), the rest is the file.
#include "Minisign.h"
#include "PackageSignature.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray text(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    switch (data[0] % 4) {
    case 0: {
        Minisign::PublicKey key;
        if (Minisign::parsePublicKey(text, key) == Minisign::ParseError::None)
            Minisign::formatPublicKey(key);
        break;
    }
    case 1: {
        Minisign::Signature signature;
        if (Minisign::parseSignature(text, signature) == Minisign::ParseError::None)
            Minisign::formatSignature(signature, "fuzz");
        break;
    }
    case 2: {
        Minisign::SecretKey key;
        if (Minisign::parseSecretKey(text, key) == Minisign::ParseError::None)
            Minisign::formatSecretKey(key, "fuzz");
        break;
    }
    default: {
        quint32 version = 0;
        qint64 bytes = 0;
        PackageSignature::parseTrustedComment(text, version, bytes);
    }
    }
    return 0;
}
