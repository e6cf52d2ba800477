// kiva-fuzz-seeds: writes the seeds of the package, stream, table and signature fuzz targets with
// the package library's own writers: packages made as kivapkg makes them, the table of contents
// and the streams cut out of those packages once deciphered, and key and signature files behind
// the byte that picks their parser. scripts/fuzz-seeds runs it.
#include "Minisign.h"
#include "PackageCipher.h"
#include "PackageFormat.h"
#include "PackageSignature.h"
#include "StreamFormat.h"
#include "cQCompressedStream.h"
#include "cQPackage.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHashFunctions>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Large streams are cut to their first chunks: the stream target reads whatever is there.
constexpr qint64 kMaxStreamSeed = 40000;

struct Source
{
    const char* tag;
    QString path;
    int version = 0;
    int flags = 0;
};

struct Package
{
    const char* name;
    int version;
    int flags;
    std::vector<std::pair<const char*, QString>> attributes;
    std::vector<Source> sources;
};

bool fail(const QString& what)
{
    std::fprintf(stderr, "kiva-fuzz-seeds: %s\n", what.toLocal8Bit().constData());
    return false;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        return fail(path + QStringLiteral(": ") + file.errorString());
    return true;
}

bool readFile(const QString& path, QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(path + QStringLiteral(": ") + file.errorString());
    bytes = file.readAll();
    return true;
}

// Bytes that do not compress, the same on every run.
QByteArray noise(qsizetype size)
{
    std::mt19937 random(1);
    QByteArray bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() >> 24);
    return bytes;
}

bool create(const Package& spec, const QString& path)
{
    cQPackage package(cQPackage::MakeTag("KIVA"), "KIVAUpdater");
    bool made = package.Create(QFile::encodeName(path).constData(), spec.version, spec.flags);
    for (const auto& [name, value] : spec.attributes)
        made = made && package.SetAttribute(name, value);
    for (const Source& source : spec.sources)
        made = made && package.AddFile(QFile::encodeName(source.path).constData(), source.tag, source.version,
                                       source.flags);
    made = made && package.Close(false);
    if (!made) {
        package.Close(true);
        return fail(path + QStringLiteral(": ") + package.ErrorText());
    }
    return true;
}

// The package file as it is stored, then its table of contents and each entry's stream, cut out
// of the deciphered file.
bool writePackageSeeds(const QString& path, const char* name, const QDir& corpus)
{
    QByteArray stored;
    if (!readFile(path, stored) || !writeFile(corpus.filePath(QStringLiteral("package/%1").arg(name)), stored))
        return false;
    QByteArray plain = stored;
    const auto size = static_cast<quint64>(plain.size());
    PackageCipher::Apply(PackageCipher::KeyForLength(size), 0, plain.data(), plain.size());
    PackageFormat::Header header;
    if (!PackageFormat::ParseHeader(plain, "KIVA", size, header))
        return fail(path + QStringLiteral(": not a package"));
    const QByteArray table = plain.mid(static_cast<qsizetype>(header.tableOffset), header.tableLength);
    if (!writeFile(corpus.filePath(QStringLiteral("table/%1").arg(name)), table))
        return false;

    cQPackage package(cQPackage::MakeTag("KIVA"), "KIVAUpdater");
    if (!package.Open(QFile::encodeName(path).constData()))
        return fail(path + QStringLiteral(": ") + package.ErrorText());
    int index = 0;
    for (const cQPackage::Entry& entry : package.GetEntries()) {
        StreamFormat::StreamHeader stream;
        const auto* bytes = reinterpret_cast<const unsigned char*>(plain.constData() + entry.offset);
        if (entry.offset < 0 || entry.offset + cQCompressedStream::kHeaderSize > plain.size()
            || StreamFormat::ParseStreamHeader(bytes, 0, stream) != StreamFormat::Error::None)
            return fail(path + QStringLiteral(": no stream at %1").arg(entry.offset));
        // An empty stream keeps the header it was started with, which records no length.
        const qint64 length =
            std::max<qint64>(cQCompressedStream::kHeaderSize, static_cast<qint64>(stream.storedLength));
        if (!writeFile(corpus.filePath(QStringLiteral("stream/%1-%2").arg(name).arg(index++)),
                       plain.mid(entry.offset, std::min(length, kMaxStreamSeed))))
            return false;
    }
    return true;
}

// A key pair without and with a password, the signature of a package and its trusted comment,
// each behind the byte of its parser.
bool writeSignatureSeeds(const QString& packagePath, const QDir& corpus)
{
    const auto seed = [&](const char* name, char parser, const QByteArray& text) {
        return writeFile(corpus.filePath(QStringLiteral("signature/%1").arg(name)), parser + text);
    };
    Minisign::PublicKey publicKey;
    Minisign::SecretKey secretKey;
    PackageSignature::generate({}, publicKey, secretKey);
    Minisign::PublicKey lockedPublic;
    Minisign::SecretKey locked;
    PackageSignature::generate("fuzz seed password", lockedPublic, locked);

    cQPackage package(cQPackage::MakeTag("KIVA"), "KIVAUpdater");
    if (!package.Open(QFile::encodeName(packagePath).constData()))
        return fail(packagePath + QStringLiteral(": ") + package.ErrorText());
    const auto version = static_cast<quint32>(package.GetVersion());
    package.Close(true);
    PackageSignature::Hash hash{};
    qint64 size = 0;
    QString error;
    PackageSignature::SecretBytes secret{};
    Minisign::KeyId keyId{};
    if (!PackageSignature::hashFile(packagePath, hash, size, error))
        return fail(packagePath + QStringLiteral(": ") + error);
    if (!PackageSignature::unlock(secretKey, {}, secret, keyId))
        return fail(QStringLiteral("a new secret key does not unlock"));
    const Minisign::Signature signature =
        PackageSignature::sign(hash, secret, keyId, PackageSignature::trustedComment(version, size));
    PackageSignature::wipe(secret.data(), secret.size());
    return seed("public-key", '\0', Minisign::formatPublicKey(publicKey))
        && seed("signature", '\1', Minisign::formatSignature(signature, "signature from kivapkg secret key"))
        && seed("secret-key", '\2', Minisign::formatSecretKey(secretKey, "minisign secret key"))
        && seed("encrypted-secret-key", '\2', Minisign::formatSecretKey(locked, "minisign encrypted secret key"))
        && seed("trusted-comment", '\3', signature.trustedComment);
}

bool writeSeeds(const QDir& corpus)
{
    QTemporaryDir work;
    if (!work.isValid())
        return fail(QStringLiteral("no temporary folder: ") + work.errorString());
    const QString noisy = work.filePath(QStringLiteral("noise.bin"));
    const QString text = work.filePath(QStringLiteral("text.bin"));
    const QString empty = work.filePath(QStringLiteral("empty.bin"));
    const QString zeros = work.filePath(QStringLiteral("zeros.bin"));
    if (!writeFile(noisy, noise(70000)) || !writeFile(text, QByteArray("KIVA tools\n").repeated(2000))
        || !writeFile(empty, {}) || !writeFile(zeros, QByteArray(1000, '\0')))
        return false;
    for (const char* target : {"package", "table", "stream", "signature"}) {
        if (!corpus.mkpath(QString::fromLatin1(target)))
            return fail(corpus.filePath(QString::fromLatin1(target)) + QStringLiteral(": cannot be made"));
    }

    // One entry; several entries of odd sizes with attributes; an empty source.
    const Package packages[] = {
        {"one", 0x01020304, 0, {}, {{"ToolPart", zeros}}},
        {"many",
         0x00000001,
         cQPackage::kOemFlag,
         {{"OEMPkgTitle", QStringLiteral("KIVA & Co <tools>")}, {"Count", QStringLiteral("12")}},
         {{"ToolPart", noisy}, {"Text", text, 7, 0x10}, {"Empty", empty}}},
        {"bare", static_cast<int>(0xFFFFFFFEu), static_cast<int>(0xFFFFFFFFu), {}, {{"ToolPart", empty}}},
    };
    for (const Package& package : packages) {
        const QString path = work.filePath(QString::fromLatin1(package.name) + QStringLiteral(".cab"));
        if (!create(package, path) || !writePackageSeeds(path, package.name, corpus))
            return false;
    }
    return writeSignatureSeeds(work.filePath(QStringLiteral("one.cab")), corpus);
}

} // namespace

int main(int argc, char** argv)
{
    // As kivapkg does: attribute order in the table of contents follows Qt's hashing, and a fixed
    // seed makes the same inputs give the same package bytes.
    QHashSeed::setDeterministicGlobalSeed();
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("Usage: kiva-fuzz-seeds CORPUS_DIR\n\n"
                    "Writes the seeds of the package, stream, table and signature fuzz targets into\n"
                    "CORPUS_DIR/TARGET/, replacing files of the same names.\n"
                    "Exit codes: 0 written, 1 a seed could not be made or written, 2 wrong usage.\n");
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "Usage: kiva-fuzz-seeds CORPUS_DIR\n");
        return 2;
    }
    return writeSeeds(QDir(QFile::decodeName(argv[1]))) ? 0 : 1;
}
