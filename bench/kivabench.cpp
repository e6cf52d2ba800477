// kivabench: the two helpers of scripts/bench.
//   kivabench image OUTPUT MIB   a deterministic mixed image: zero runs, text and binaries found on
//                                this system (in sorted order), and pseudo-random runs
//   kivabench loop PACKAGE OUTPUT --threads N --inflater zlib|libdeflate [--safe]
//                                the simplest way to turn the package's first stream into the image:
//                                read, decipher, inflate and write each chunk (OUTPUT "-": no write);
//                                with --safe, as a careful update does: every chunk is decoded once
//                                before the first write, and the output is read back and compared
//   kivabench drives IMAGE FOLDER N RATE
//                                the least N drives written at once cost in one process: each has a
//                                file in FOLDER that takes the image in 64 KiB commands, each command
//                                waited for as a drive of RATE MB/s (0: no wait) would keep it, then
//                                gives it back the same way to be digested and compared; nothing is
//                                decoded and no drive keeps any books
// The loop shares nothing with the package library but the cipher, so it shows what the machine
// allows rather than what our classes do.
#include "PackageCipher.h"
#include "PackageSignature.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <libdeflate.h>
#include <xxhash.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "Usage: kivabench image OUTPUT MIB\n"
                 "       kivabench loop PACKAGE OUTPUT --threads N --inflater zlib|libdeflate [--safe]\n"
                 "       kivabench signature PACKAGE PUBLIC-KEY\n"
                 "       kivabench drives IMAGE FOLDER N RATE\n");
    return 2;
}

// xorshift64*: the same sequence on every machine.
struct Random
{
    quint64 state = 0x9E3779B97F4A7C15ull;
    quint64 next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
};

// Up to `limit` bytes of the regular files under `roots`, visited in sorted path order.
QByteArray pool(const QStringList& roots, const QStringList& filters, qint64 limit)
{
    QStringList paths;
    for (const QString& root : roots) {
        QDirIterator it(root, filters, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext())
            paths << it.next();
    }
    paths.sort();
    QByteArray data;
    for (const QString& path : paths) {
        if (data.size() >= limit)
            break;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            data += file.read(std::min<qint64>(limit - data.size(), 4 << 20));
    }
    return data;
}

int makeImage(const char* output, long mib)
{
    if (mib <= 0)
        return usage();
    const QByteArray text = pool({"/usr/share/doc", "/usr/share/common-licenses", "/usr/include"},
                                 {"*.txt", "*.h", "copyright", "changelog", "README*", "*.md"}, 48 << 20);
    const QByteArray binary = pool({"/usr/bin", "/usr/lib/x86_64-linux-gnu"}, {"*"}, 96 << 20);
    if (text.isEmpty() || binary.isEmpty()) {
        std::fprintf(stderr, "kivabench: no text or binaries found for the image\n");
        return 1;
    }
    QFile file(QString::fromLocal8Bit(output));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "kivabench: cannot write %s\n", output);
        return 1;
    }
    Random random;
    const qint64 total = static_cast<qint64>(mib) << 20;
    qint64 textAt = 0;
    qint64 binaryAt = 0;
    std::vector<char> segment;
    for (qint64 done = 0; done < total;) {
        // Runs of 16 KiB to 2 MiB: 20 % zeros, 30 % text, 30 % binaries, 20 % random.
        const qint64 length = std::min<qint64>(total - done, (16 << 10) + static_cast<qint64>(random.next() % (2 << 20)));
        const int kind = static_cast<int>(random.next() % 10);
        segment.assign(static_cast<size_t>(length), 0);
        if (kind >= 2 && kind < 8) {
            const QByteArray& source = kind < 5 ? text : binary;
            qint64& at = kind < 5 ? textAt : binaryAt;
            for (qint64 i = 0; i < length;) {
                if (at >= source.size())
                    at = 0;
                const qint64 n = std::min(length - i, source.size() - at);
                std::memcpy(segment.data() + i, source.constData() + at, static_cast<size_t>(n));
                i += n;
                at += n;
            }
        } else if (kind >= 8) {
            for (qint64 i = 0; i + 8 <= length; i += 8) {
                const quint64 word = random.next();
                std::memcpy(segment.data() + i, &word, 8);
            }
        }
        if (file.write(segment.data(), length) != length) {
            std::fprintf(stderr, "kivabench: cannot write %s\n", output);
            return 1;
        }
        done += length;
    }
    return file.flush() ? 0 : 1;
}

struct Chunk
{
    qint64 payloadAt;
    quint32 payloadLength;
    quint32 length;
    qint64 outputAt;
};

constexpr qint64 kFirstStream = 16;

bool readAt(QFile& file, qint64 offset, char* data, qint64 length, quint32 key)
{
    if (!file.seek(offset) || file.read(data, length) != length)
        return false;
    PackageCipher::Apply(key, static_cast<quint64>(offset), data, length);
    return true;
}

// Decodes every chunk on `threads` threads; writes each to the output at its place, or (no output)
// records the digest of what it decoded.
bool decodeAll(const QString& package, quint32 key, const std::vector<Chunk>& chunks, const char* outputPath,
               int threads, bool useLibdeflate, std::vector<XXH64_hash_t>* digests)
{
    const bool write = std::strcmp(outputPath, "-") != 0;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&]() {
        QFile in(package);
        QFile out(QString::fromLocal8Bit(outputPath));
        if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered)
            || (write && !out.open(QIODevice::ReadWrite | QIODevice::Unbuffered))) {
            failed = true;
            return;
        }
        libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
        std::vector<char> payload;
        std::vector<char> data;
        for (size_t i = next++; i < chunks.size() && !failed; i = next++) {
            const Chunk& chunk = chunks[i];
            payload.resize(chunk.payloadLength);
            data.resize(chunk.length);
            if (chunk.payloadLength < 4 || !readAt(in, chunk.payloadAt, payload.data(), chunk.payloadLength, key)) {
                failed = true;
                break;
            }
            bool ok;
            if (useLibdeflate) {
                size_t produced = 0;
                ok = libdeflate_zlib_decompress(decompressor, payload.data() + 4, chunk.payloadLength - 4, data.data(),
                                                data.size(), &produced) == LIBDEFLATE_SUCCESS
                    && produced == chunk.length;
            } else {
                uLongf produced = chunk.length;
                ok = uncompress(reinterpret_cast<Bytef*>(data.data()), &produced,
                                reinterpret_cast<const Bytef*>(payload.data() + 4), chunk.payloadLength - 4) == Z_OK
                    && produced == chunk.length;
            }
            if (ok && digests)
                (*digests)[i] = XXH3_64bits(data.data(), data.size());
            if (!ok || (write && (!out.seek(chunk.outputAt) || out.write(data.data(), chunk.length) != chunk.length))) {
                failed = true;
                break;
            }
        }
        libdeflate_free_decompressor(decompressor);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& thread : pool)
        thread.join();
    return !failed;
}

// Reads the output back in order, one thread, and compares each chunk's digest.
bool readBack(const char* outputPath, const std::vector<Chunk>& chunks, const std::vector<XXH64_hash_t>& digests)
{
    QFile file(QString::fromLocal8Bit(outputPath));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    std::vector<char> data;
    for (size_t i = 0; i < chunks.size(); ++i) {
        data.resize(chunks[i].length);
        if (file.read(data.data(), chunks[i].length) != chunks[i].length
            || XXH3_64bits(data.data(), data.size()) != digests[i])
            return false;
    }
    return true;
}

// The place of every chunk of the package's first stream, read from the chunk headers.
bool readChunkTable(const char* packagePath, quint32 key, std::vector<Chunk>& chunks)
{
    QFile index(QString::fromLocal8Bit(packagePath));
    if (!index.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        std::fprintf(stderr, "kivabench: cannot read %s\n", packagePath);
        return false;
    }
    unsigned char header[24];
    if (!readAt(index, kFirstStream, reinterpret_cast<char*>(header), 24, key) || std::memcmp(header, "QCST", 4) != 0) {
        std::fprintf(stderr, "kivabench: %s: no stream at offset 16\n", packagePath);
        return false;
    }
    const qint32 count = qFromBigEndian<qint32>(header + 4);
    qint64 at = kFirstStream + 24;
    qint64 outputAt = 0;
    for (qint32 i = 0; i < count; ++i) {
        unsigned char chunkHeader[12];
        if (!readAt(index, at, reinterpret_cast<char*>(chunkHeader), 12, key)) {
            std::fprintf(stderr, "kivabench: %s: chunk %d unreadable\n", packagePath, i);
            return false;
        }
        const Chunk chunk{at + 12, qFromBigEndian<quint32>(chunkHeader + 4), qFromBigEndian<quint32>(chunkHeader + 8),
                          outputAt};
        chunks.push_back(chunk);
        at = chunk.payloadAt + chunk.payloadLength;
        outputAt += chunk.length;
    }
    return true;
}

int loop(const char* packagePath, const char* outputPath, int threads, bool useLibdeflate, bool safe)
{
    const QString package = QString::fromLocal8Bit(packagePath);
    const quint32 key = PackageCipher::KeyForLength(static_cast<quint64>(QFileInfo(package).size()));
    // The chunk headers first, then the chunks themselves in any order.
    std::vector<Chunk> chunks;
    if (!readChunkTable(packagePath, key, chunks))
        return 1;
    if (std::strcmp(outputPath, "-") != 0) {
        QFile output(QString::fromLocal8Bit(outputPath));
        if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "kivabench: cannot write %s\n", outputPath);
            return 1;
        }
    }
    std::vector<XXH64_hash_t> digests(safe ? chunks.size() : 0);
    if ((safe && !decodeAll(package, key, chunks, "-", threads, useLibdeflate, &digests))
        || !decodeAll(package, key, chunks, outputPath, threads, useLibdeflate, nullptr)) {
        std::fprintf(stderr, "kivabench: %s: a chunk failed to read, decode or write\n", packagePath);
        return 1;
    }
    if (safe && !readBack(outputPath, chunks, digests)) {
        std::fprintf(stderr, "kivabench: %s does not read back as written\n", outputPath);
        return 1;
    }
    return 0;
}

// The updater's check of PACKAGE.minisig against one key: exit 0 only when it holds.
int checkSignature(const char* package, const char* publicKey)
{
    QFile keyFile(QString::fromLocal8Bit(publicKey));
    QFile signatureFile(QString::fromLocal8Bit(package) + QLatin1String(PackageSignature::kSuffix));
    Minisign::PublicKey key;
    if (!keyFile.open(QIODevice::ReadOnly) || !signatureFile.open(QIODevice::ReadOnly)
        || Minisign::parsePublicKey(keyFile.readAll(), key) != Minisign::ParseError::None) {
        std::fprintf(stderr, "kivabench: the key or the signature cannot be read\n");
        return 1;
    }
    const PackageSignature::Check check =
        PackageSignature::verify(QString::fromLocal8Bit(package), signatureFile.readAll(), {key});
    if (check.result != PackageSignature::Check::Result::Valid) {
        std::fprintf(stderr, "kivabench: %s\n", PackageSignature::describe(check).toLocal8Bit().constData());
        return 1;
    }
    return 0;
}

// One drive of `drives`: the image written to `path` and read back, a command at a time, each
// taking as long as at `rate` bytes per second.
bool driveFloor(const QByteArray& image, XXH64_hash_t digest, const std::string& path, std::uint64_t rate)
{
    constexpr std::size_t kCommand = 65536;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::size_t size = static_cast<std::size_t>(image.size());
    std::vector<char> piece(kCommand);
    XXH3_state_t* state = XXH3_createState();
    XXH3_64bits_reset(state);
    bool ok = true;
    // A piece read back is digested once its command has ended, as the updater does.
    const auto command = [&](std::size_t offset, bool write) {
        const auto started = std::chrono::steady_clock::now();
        const std::size_t length = std::min(kCommand, size - offset);
        ok = ok
            && (write ? ::pwrite(fd, image.constData() + offset, length, off_t(offset))
                      : ::pread(fd, piece.data(), length, off_t(offset)))
                   == ssize_t(length);
        if (rate > 0)
            std::this_thread::sleep_until(started + std::chrono::microseconds(length * 1000000 / rate));
        if (!write)
            XXH3_64bits_update(state, piece.data(), length);
    };
    for (std::size_t offset = 0; offset < size && ok; offset += kCommand)
        command(offset, true);
    for (std::size_t offset = 0; offset < size && ok; offset += kCommand)
        command(offset, false);
    ok = ok && XXH3_64bits_digest(state) == digest;
    XXH3_freeState(state);
    ::close(fd);
    return ok;
}

int drivesFloor(const char* imagePath, const char* folder, int count, std::uint64_t rate)
{
    QFile file(QString::fromLocal8Bit(imagePath));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "kivabench: cannot read %s\n", imagePath);
        return 1;
    }
    const QByteArray image = file.readAll();
    // Taken once for every drive, as the updater takes it once from its shared pass.
    const XXH64_hash_t digest = XXH3_64bits(image.constData(), static_cast<std::size_t>(image.size()));
    std::atomic<bool> failed{false};
    std::vector<std::thread> drives;
    for (int i = 0; i < count; ++i) {
        const std::string path = std::string(folder) + "/drive" + std::to_string(i) + ".img";
        drives.emplace_back([&, path] {
            if (!driveFloor(image, digest, path, rate))
                failed = true;
        });
    }
    for (std::thread& drive : drives)
        drive.join();
    if (failed) {
        std::fprintf(stderr, "kivabench: a drive's file in %s could not be written or read back\n", folder);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "image") == 0)
        return makeImage(argv[2], std::strtol(argv[3], nullptr, 10));
    if (argc == 4 && std::strcmp(argv[1], "signature") == 0)
        return checkSignature(argv[2], argv[3]);
    if (argc == 6 && std::strcmp(argv[1], "drives") == 0) {
        const long count = std::strtol(argv[4], nullptr, 10);
        const long rate = std::strtol(argv[5], nullptr, 10);
        if (count < 1 || count > 64 || rate < 0)
            return usage();
        return drivesFloor(argv[2], argv[3], static_cast<int>(count), static_cast<std::uint64_t>(rate) * 1000000);
    }
    const bool safe = argc == 9 && std::strcmp(argv[8], "--safe") == 0;
    if ((argc == 8 || safe) && std::strcmp(argv[1], "loop") == 0 && std::strcmp(argv[4], "--threads") == 0
        && std::strcmp(argv[6], "--inflater") == 0 && !(safe && std::strcmp(argv[3], "-") == 0)) {
        const int threads = static_cast<int>(std::strtol(argv[5], nullptr, 10));
        const std::string inflater = argv[7];
        if (threads < 1 || (inflater != "zlib" && inflater != "libdeflate"))
            return usage();
        return loop(argv[2], argv[3], threads, inflater == "libdeflate", safe);
    }
    return usage();
}
