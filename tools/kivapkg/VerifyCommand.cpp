/*
 * Checks a package by decoding each entry's stream to its end, stopping at the first one that
 * fails. With --key the signature is checked first, and a failure there means no stream is
 * decoded. Results build up in a JSON array as the entries pass, so a failure report also carries
 * the entries that came before it. Reasons go to standard error, while standard output gets either
 * text lines or one JSON object.
 */
#include "VerifyCommand.h"

#include "OutsideText.h"
#include "SignatureSummary.h"

#include <algorithm>

namespace kivapkg {
namespace {

using TavexScsiLib::printable;

int run(const KivaTools::CommandLine& line, const QStringList& arguments, const PackageIdentity& identity,
        Console& console)
{
    if (line.has("key")) {
        const int checked = CheckSignature(arguments.at(0), optionText(line, "key"), console);
        if (checked != ExitSuccess)
            return checked;
    }
    return RunVerify(arguments.at(0), identity, console);
}

} // namespace

// The "PACKAGE" string is more than help text: the number of words in it is the number of
// positional arguments the caller insists on, which lets run() use arguments.at(0).
Command verifyCommand()
{
    return {"verify", "verify PACKAGE [--key PUB] [--json] [--tag XXXX] [--name NAME] [-q]",
            "Decodes every stream and reports the first damaged entry and chunk. With --key, first checks\n"
            "the signature PACKAGE.minisig over the whole file against that minisign public key.\n",
            "PACKAGE",
            {{"key", 0, "PUB", "the public key the package must be signed with"}, kJsonOption, kQuietOption},
            run};
}

int RunVerify(const QString& path, const PackageIdentity& identity, Console& console)
{
    // Declared before the lambda, which holds it by reference: damaged() reports whatever has been
    // appended by then, so the failing entry must be appended first.
    QJsonArray jsonEntries;
    // With --json a damaged stream is reported on standard output as well.
    auto damaged = [&](const QString& error) {
        console.err << "kivapkg: " << error << Qt::endl;
        PrintFailureJson(console, path, QStringLiteral("damaged"), error, ExitDamaged, jsonEntries);
        return ExitDamaged;
    };

    cQPackage package(identity.tag, identity.name.toUtf8().constData());
    if (!openPackage(package, path, console))
        return ExitDamaged;

    const QList<cQPackage::Entry> entries = package.GetEntries();
    unsigned long long totalBytes = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const cQPackage::Entry& entry = entries[i];
        // Entries are numbered from 1 for people. The tag is substituted last, so a percent
        // sequence inside it is not taken for a placeholder.
        const QString where = QStringLiteral("entry %1 (%2)").arg(i + 1).arg(quoted(printable(entry.tag)));
        // Starts as not ok, so the early returns can append it as it is; only a stream decoded in
        // full turns it true.
        QJsonObject item{{"tag", entry.tag}, {"ok", false}};
        cQCompressedStream stream;
        if (!package.OpenEntryStream(entry, stream)) {
            jsonEntries.append(item);
            return damaged(QStringLiteral("%1: %2: stream cannot be opened: %3")
                               .arg(path, where, entryStreamProblem(entry, stream)));
        }
        ProgressLine progress(console, QStringLiteral("verifying ") + printable(entry.tag));
        const unsigned long long total = stream.GetSize();
        unsigned long long decoded = 0;
        const ChunkDecoding decoding = DecodeChunks(stream, [&](const QByteArray& chunk) {
            decoded += static_cast<unsigned long long>(chunk.size());
            // A damaged stream may yield more than it declares. With a total of 3000 and 4096
            // bytes decoded, the progress line stops at 3000, while decodingProblem below still
            // gets the real 4096.
            progress.reportProgress(std::min(decoded, total), total);
            return true;
        });
        // Ends the progress line before anything else is printed about this entry.
        progress.finish();
        const QString problem = decodingProblem(decoding, decoded, total);
        if (!problem.isEmpty()) {
            // A chunk is named just for damage inside the stream; other problems, such as a wrong
            // length, have no single chunk to point at.
            if (decoding.end == ChunkDecoding::End::Damaged)
                item["chunk"] = decoding.chunks;
            jsonEntries.append(item);
            return damaged(path + QStringLiteral(": ") + where + QStringLiteral(": ") + problem);
        }
        item["ok"] = true;
        // QJsonValue has no unsigned 64-bit form, so counts go in as doubles, exact up to 2^53.
        item["chunks"] = double(stream.GetChunkCount());
        item["bytes"] = double(decoded);
        jsonEntries.append(item);
        if (!console.json)
            console.out << printable(entry.tag) << ": " << stream.GetChunkCount() << " chunks, " << decoded
                        << " bytes: ok" << Qt::endl;
        totalBytes += decoded;
    }
    // A package without entries gets here too and passes with 0 entries and 0 bytes.
    if (console.json)
        printJson(console, QJsonObject{{"package", path}, {"ok", true}, {"entries", jsonEntries}, {"bytes", double(totalBytes)}});
    else
        console.out << path << ": " << entries.size() << (entries.size() == 1 ? " entry" : " entries") << ", "
                    << totalBytes << " bytes: ok" << Qt::endl;
    return ExitSuccess;
}

// Run before RunVerify, so on success it must keep standard output clear when --json is set; a
// second report there would spoil the single JSON object.
int CheckSignature(const QString& package, const QString& publicKeyPath, Console& console)
{
    QByteArray keyText;
    QByteArray signatureText;
    const QString signaturePath = package + QLatin1String(PackageSignature::kSuffix);
    if (!readSmall(publicKeyPath, keyText, console) || !readSmall(signaturePath, signatureText, console))
        return ExitFileError;
    Minisign::PublicKey key;
    const Minisign::ParseError parsed = Minisign::parsePublicKey(keyText, key);
    if (parsed != Minisign::ParseError::None) {
        console.err << "kivapkg: " << publicKeyPath << ": not a minisign public key: " << Minisign::describe(parsed)
                    << Qt::endl;
        return ExitUsage;
    }
    const PackageSignature::Check check = PackageSignature::verify(package, signatureText, {key});
    // One text serves both outcomes: it completes the error message or follows "Signature" on
    // success.
    const QString verdict = PackageSignature::verdictText(check);
    if (check.result != PackageSignature::Check::Result::Valid) {
        const QString error = signaturePath + QStringLiteral(": ") + verdict;
        console.err << "kivapkg: " << error << Qt::endl;
        PrintFailureJson(console, package, QStringLiteral("bad-signature"), error, ExitDamaged);
        return ExitDamaged;
    }
    if (!console.json)
        console.out << "Signature  " << verdict << Qt::endl;
    return ExitSuccess;
}

} // namespace kivapkg
