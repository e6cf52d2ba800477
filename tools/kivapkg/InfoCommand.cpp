#include "InfoCommand.h"

#include "OutsideText.h"
#include "PackageValues.h"
#include "SignatureSummary.h"

#include <QFileInfo>

namespace kivapkg {
namespace {

using TavexScsiLib::printable;

int run(const KivaTools::CommandLine&, const QStringList& arguments, const PackageIdentity& identity, Console& console)
{
    return RunInfo(arguments.at(0), identity, console);
}

// The signature as info shows it: its summary, said to be unchecked when it could be read.
QString signatureText(const PackageSignature::Summary& summary)
{
    if (summary.state != PackageSignature::Summary::State::Read)
        return summary.text();
    return summary.text() + QStringLiteral(" (not checked; verify --key checks it)");
}

// {"keyId", "trustedComment"} or {"error"}; null when unsigned.
QJsonValue signatureJson(const PackageSignature::Summary& summary)
{
    using State = PackageSignature::Summary::State;
    switch (summary.state) {
    case State::Unsigned: break;
    case State::Read: return QJsonObject{{"keyId", summary.keyId}, {"trustedComment", summary.trustedComment}};
    case State::Unreadable:
    case State::Malformed: return QJsonObject{{"error", summary.text()}};
    }
    return QJsonValue();
}

} // namespace

Command infoCommand()
{
    return {"info", "info PACKAGE [--json] [--tag XXXX] [--name NAME]",
            "Shows the version (fields and hexadecimal), flags, attributes and every entry.\n", "PACKAGE",
            {kJsonOption}, run};
}

int RunInfo(const QString& path, const PackageIdentity& identity, Console& console)
{
    cQPackage package(identity.tag, identity.name.toUtf8().constData());
    if (!openPackage(package, path, console))
        return ExitDamaged;

    QTextStream& out = console.out;
    const bool text = !console.json;
    const int version = package.GetVersion();
    const int flags = package.GetFlags();
    const qint64 bytes = QFileInfo(path).size();
    const auto attributes = package.GetAttributes();
    const QList<cQPackage::Entry> entries = package.GetEntries();
    const PackageSignature::Summary signature = PackageSignature::summarize(path);
    if (text) {
        out << "Package    " << path << " (" << bytes << " bytes)\n";
        out << "Tag        " << tagText(identity.tag) << "\n";
        out << "Name       " << identity.name << "\n";
        out << "Version    " << FormatVersion(version) << " (" << hex32(version) << ")\n";
        out << "Flags      " << hex32(flags) << ((flags & cQPackage::kOemFlag) ? " (OEM)" : "") << "\n";
        out << "Signature  " << signatureText(signature) << "\n";
        out << "Attributes " << attributes.size() << "\n";
        for (const auto& [name, value] : attributes)
            out << "  " << printable(name) << " = " << printable(value) << "\n";
        out << "Entries    " << entries.size() << "\n";
    }

    QJsonArray jsonAttributes;
    for (const auto& [name, value] : attributes)
        jsonAttributes.append(QJsonObject{{"name", name}, {"value", value}});
    QJsonArray jsonEntries;
    int result = ExitSuccess;
    for (const cQPackage::Entry& entry : entries) {
        QJsonObject item{{"tag", entry.tag},
                         {"name", entry.name},
                         {"offset", double(entry.offset)},
                         {"recordedSize", double(entry.size)},
                         {"version", double(static_cast<quint32>(entry.version))},
                         {"flags", double(static_cast<quint32>(entry.flags))}};
        if (text) {
            out << "  " << printable(entry.tag) << "\n";
            out << "    name           " << printable(entry.name) << "\n";
            out << "    offset         " << entry.offset << "\n";
            out << "    recorded size  " << entry.size << "\n";
            out << "    version        " << entry.version << " (" << hex32(entry.version) << ")\n";
            out << "    flags          " << entry.flags << " (" << hex32(entry.flags) << ")\n";
        }
        cQCompressedStream stream;
        if (package.OpenEntryStream(entry, stream)) {
            item["chunks"] = double(stream.GetChunkCount());
            item["storedLength"] = double(stream.GetStoredLength());
            item["dataSize"] = double(stream.GetSize());
            if (text) {
                out << "    chunks         " << stream.GetChunkCount() << "\n";
                out << "    stored length  " << stream.GetStoredLength() << "\n";
                out << "    data size      " << stream.GetSize() << "\n";
            }
        } else {
            const QString problem = entryStreamProblem(entry, stream);
            item["error"] = problem;
            if (text)
                out << "    stream         unreadable: " << problem << "\n";
            result = ExitDamaged;
        }
        jsonEntries.append(item);
    }
    if (console.json) {
        printJson(console, QJsonObject{{"package", path},
                                       {"bytes", double(bytes)},
                                       {"tag", tagText(identity.tag)},
                                       {"name", identity.name},
                                       {"version", FormatVersion(version)},
                                       {"versionValue", double(static_cast<quint32>(version))},
                                       {"flags", double(static_cast<quint32>(flags))},
                                       {"oem", (flags & cQPackage::kOemFlag) != 0},
                                       {"attributes", jsonAttributes},
                                       {"entries", jsonEntries},
                                       {"signature", signatureJson(signature)}});
    }
    out.flush();
    return result;
}

} // namespace kivapkg
