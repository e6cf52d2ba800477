// A compressed stream from bytes: header, chunk headers and payloads, read to the end twice.
#include "StreamFormat.h"
#include "cQCompressedStream.h"

#include <QBuffer>

#include <QtGlobal>

#include <cstddef>
#include <cstdint>

// Damaged payloads make zlib's wrapper print a warning for each input: silence Qt's messages.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size >= static_cast<std::size_t>(cQCompressedStream::kHeaderSize)) {
        StreamFormat::StreamHeader header;
        StreamFormat::ParseStreamHeader(data, 0, header);
    }
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return 0;
    cQCompressedStream stream;
    if (!stream.InitializeStream(buffer, 0, static_cast<unsigned long long>(size)))
        return 0;
    for (int pass = 0; pass < 2; ++pass) {
        QByteArray chunk;
        bool end = false;
        unsigned long long total = 0;
        while (stream.ReadData(chunk, &end))
            total += static_cast<unsigned long long>(chunk.size());
        if (end && total != stream.GetSize())
            __builtin_trap(); // the reader promised the announced size
        stream.Rewind();
    }
    return 0;
}
