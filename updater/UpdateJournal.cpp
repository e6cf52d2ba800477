#include "UpdateJournal.h"

#include "OutsideText.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

using KivaPlatform::RecordFolder;
using Status = RecordFolder::Status;

namespace {

constexpr const char* kFolderName = "kiva-updater";
constexpr const char* kMarksFolder = "unfinished";
constexpr const char* kHistoryFile = "history.jsonl";
constexpr const char* kMarkSuffix = ".json";
// A mark is a few hundred bytes.
constexpr std::size_t kMaxMarkBytes = 64 * 1024;
// Escaped drive names longer than this are cut and end in a hash of the whole name.
constexpr int kMaxNameLength = 160;
// Larger byte counts and durations than this are no record of ours (and doubles stay exact).
constexpr double kMaxWholeNumber = 9007199254740992.0; // 2^53

// A file name for any drive name: its plain characters, the rest as _ and their code in hex.
QString fileNameFor(const QString& drive)
{
    // The underscore is escaped as well, which lets driveFromFileName undo the mapping: "A_1"
    // becomes "A_005f1". Slashes and dots are escaped too, so a drive name cannot lead out of the
    // marks' folder.
    QString name;
    for (const QChar c : drive) {
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-')
            name += c;
        else
            name += QStringLiteral("_%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    // Cutting alone would give two long names with the same beginning one file, so the hash covers
    // the uncut name. The loop above escapes ~, so a ~ in the result tells that the name was cut.
    if (name.size() > kMaxNameLength) {
        quint64 hash = 0xcbf29ce484222325ULL; // FNV-1a over the whole name
        for (const QChar c : drive)
            hash = (hash ^ c.unicode()) * 0x100000001b3ULL;
        name = name.left(kMaxNameLength) + QStringLiteral("~%1").arg(hash, 16, 16, QLatin1Char('0'));
    }
    return (name.isEmpty() ? QStringLiteral("unnamed") : name) + QLatin1String(kMarkSuffix);
}

// The drive name a mark's file name was made from, as far as it can be told.
QString driveFromFileName(QString name)
{
    // Takes off the suffix by length without looking at it; pending has already turned away names
    // that end otherwise.
    name.chop(int(std::strlen(kMarkSuffix)));
    const bool cut = name.contains(u'~');
    name = name.section(u'~', 0, 0);
    QString drive;
    for (int i = 0; i < name.size(); ++i) {
        bool hex = false;
        const ushort code = name.mid(i + 1, 4).toUShort(&hex, 16);
        // The length test is needed because mid returns a shorter piece near the end: a cut name
        // ending in "_00" would parse as hex, yet it is no whole escape and stays as text.
        if (name[i] == u'_' && hex && i + 4 < name.size()) {
            drive += QChar(code);
            i += 4;
        } else {
            drive += name[i];
        }
    }
    return cut ? drive + QStringLiteral("…") : drive;
}

std::string markName(const QString& drive)
{
    return fileNameFor(drive).toStdString();
}

// Control characters (of a file anyone could have edited) never reach a terminal raw.
QString printable(const QString& text)
{
    return TavexScsiLib::printable(text.left(1024));
}

QString textOf(const QJsonObject& object, const char* key)
{
    return printable(object[QLatin1String(key)].toString());
}

// A whole number within [0, max] stored as a JSON number, else the fallback.
double wholeNumber(const QJsonValue& value, double max, double fallback = 0)
{
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // Tested before the callers cast to integers, because converting a double outside the
    // integer's range is undefined in C++. Values such as -1, 2.5 and 1e300 all give the fallback.
    if (!std::isfinite(number) || number < 0 || number > max || number != std::floor(number))
        return fallback;
    return number;
}

QString isoTime(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime timeOf(const QJsonObject& object, const char* key)
{
    // A missing or malformed time gives an invalid QDateTime; the parsers keep the record all the
    // same.
    return QDateTime::fromString(object[QLatin1String(key)].toString().left(64), Qt::ISODateWithMs);
}

} // namespace

UpdateJournal::UpdateJournal(QString folder, std::uint32_t owner)
    : mFolder(std::move(folder)), mOwner(owner)
{
}

QString UpdateJournal::defaultFolder()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative path counts as unset, as the XDG base directory specification asks; otherwise the
    // journal's place would depend on the working directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QLatin1Char('/') + QLatin1String(kFolderName);
}

std::unique_ptr<RecordFolder> UpdateJournal::open(bool marks, bool create, Status& status, std::string& error) const
{
    auto folder = RecordFolder::open(mFolder.toStdString(), mOwner, create, status, error);
    if (folder && marks)
        return folder->folder(kMarksFolder, create, status, error);
    return folder;
}

bool UpdateJournal::markStarted(const Pending& update, QString* error)
{
    QJsonObject object;
    object[QStringLiteral("drive")] = update.drive;
    object[QStringLiteral("product")] = update.product;
    object[QStringLiteral("packageVersion")] = update.packageVersion;
    object[QStringLiteral("started")] = isoTime(update.started);
    Status status;
    std::string why;
    const auto marks = open(true, true, status, why);
    const std::string mark = QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
    if (!marks || !marks->replace(markName(update.drive), mark, why)) {
        if (error)
            *error = QString::fromStdString(why);
        return false;
    }
    return true;
}

bool UpdateJournal::hasMark(const QString& drive) const
{
    Status status;
    std::string why;
    const auto marks = open(true, false, status, why);
    return marks && marks->check(markName(drive), why) == Status::Done;
}

bool UpdateJournal::markStartedUnlessMarked(const Pending& update, bool& markedBefore, QString* error)
{
    markedBefore = hasMark(update.drive);
    return markedBefore || markStarted(update, error);
}

bool UpdateJournal::clearMark(const QString& drive, QString* error)
{
    Status status;
    std::string why;
    const auto marks = open(true, false, status, why);
    if (status == Status::Missing || (marks && marks->remove(markName(drive), why)))
        return true;
    if (error)
        *error = QString::fromStdString(why);
    return false;
}

bool UpdateJournal::parseMark(const QByteArray& data, Pending& update)
{
    // Bytes that are no JSON give a null document and from it an empty object, so they need no
    // test of their own: the empty drive name below rejects them, with update reset to its
    // defaults.
    const QJsonObject object = QJsonDocument::fromJson(data).object();
    update = Pending();
    update.drive = textOf(object, "drive");
    if (update.drive.isEmpty())
        return false;
    update.product = textOf(object, "product");
    // The version is -1 when it is absent, no number or has a fraction; the mark is still valid,
    // since the drive is the one field it must have.
    update.packageVersion = object[QStringLiteral("packageVersion")].toInt(-1);
    update.started = timeOf(object, "started");
    return true;
}

QList<UpdateJournal::Pending> UpdateJournal::pending(QStringList* skipped) const
{
    QList<Pending> result;
    Status status;
    std::string why;
    const auto marks = open(true, false, status, why);
    if (!marks) {
        if (status != Status::Missing && skipped)
            *skipped << printable(QString::fromStdString(why));
        return result;
    }
    for (const std::string& file : marks->names()) {
        const QString name = QString::fromStdString(file);
        std::string data;
        status = marks->read(file, kMaxMarkBytes, data, why);
        if (status == Status::Missing)
            continue;
        if (status == Status::Refused || !name.endsWith(QLatin1String(kMarkSuffix))) {
            const QString folder = QString::fromStdString(marks->path());
            if (skipped)
                *skipped << printable(status == Status::Refused ? QString::fromStdString(why)
                                                                : QStringLiteral("%1/%2 is no record of ours").arg(folder, name));
            continue;
        }
        Pending update;
        if (status != Status::Done || !parseMark(QByteArray::fromStdString(data), update)) {
            // A mark that was cut short or damaged still says that an update did not finish.
            update = Pending();
            update.drive = printable(driveFromFileName(name));
            update.damaged = true;
        }
        result.append(update);
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const Pending& a, const Pending& b) { return a.started < b.started; });
    return result;
}

bool UpdateJournal::append(const Entry& entry, QString* error)
{
    const QByteArray line = QJsonDocument(toJson(entry)).toJson(QJsonDocument::Compact) + '\n';
    Status status;
    std::string why;
    const auto records = open(false, true, status, why);
    if (!records || !records->appendLine(kHistoryFile, line.toStdString(), why)) {
        if (error)
            *error = QString::fromStdString(why);
        return false;
    }
    return true;
}

UpdateJournal::Entry UpdateJournal::entryOf(const QString& drive, int packageVersion, const QDateTime& started,
                                            int result, const UpdateOutcome& outcome, std::int64_t durationMs)
{
    static const char* const kStates[] = {"untouched", "incomplete", "complete"};
    Entry entry;
    entry.time = started;
    entry.drive = drive;
    entry.packageVersion = packageVersion;
    entry.result = result;
    entry.outcome = outcome.reasonKey();
    entry.reason = outcome.reasonText();
    entry.state = QString::fromLatin1(kStates[static_cast<int>(outcome.state)]);
    entry.bytesWritten = outcome.written;
    entry.verified = outcome.verified;
    entry.durationMs = durationMs;
    return entry;
}

QJsonObject UpdateJournal::toJson(const Entry& entry)
{
    QJsonObject object;
    object[QStringLiteral("time")] = isoTime(entry.time);
    object[QStringLiteral("drive")] = entry.drive;
    object[QStringLiteral("packageVersion")] = entry.packageVersion;
    object[QStringLiteral("result")] = entry.result;
    object[QStringLiteral("outcome")] = entry.outcome;
    object[QStringLiteral("reason")] = entry.reason;
    object[QStringLiteral("state")] = entry.state;
    // Stored as a double, which is exact up to 2^53; parseHistoryLine reads a larger count back as
    // 0.
    object[QStringLiteral("bytesWritten")] = double(entry.bytesWritten);
    object[QStringLiteral("verified")] = entry.verified;
    object[QStringLiteral("durationMs")] = double(entry.durationMs);
    return object;
}

bool UpdateJournal::parseHistoryLine(const QByteArray& line, Entry& entry)
{
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    entry = Entry();
    // Ends damaged lines and also the empty piece that split leaves after the last newline. An
    // object with at least one key passes, and fields it lacks take their defaults.
    if (object.isEmpty())
        return false;
    entry.time = timeOf(object, "time");
    entry.drive = textOf(object, "drive");
    entry.packageVersion = object[QStringLiteral("packageVersion")].toInt(-1);
    entry.result = object[QStringLiteral("result")].toInt();
    entry.outcome = textOf(object, "outcome");
    entry.reason = textOf(object, "reason");
    entry.state = textOf(object, "state");
    entry.bytesWritten = static_cast<std::uint64_t>(wholeNumber(object[QStringLiteral("bytesWritten")], kMaxWholeNumber));
    entry.verified = object[QStringLiteral("verified")].toBool();
    entry.durationMs = static_cast<std::int64_t>(wholeNumber(object[QStringLiteral("durationMs")], kMaxWholeNumber));
    return true;
}

QList<UpdateJournal::Entry> UpdateJournal::history(QStringList* skipped, bool* partial) const
{
    QList<Entry> result;
    if (partial)
        *partial = false;
    Status status;
    std::string data, why;
    const auto records = open(false, false, status, why);
    bool cut = false;
    // One byte more than is kept: it tells whether the bytes kept begin with a whole line.
    if (records)
        status = records->read(kHistoryFile, kNewestHistoryBytes + 1, data, why, &cut);
    if (status != Status::Done) {
        if (status != Status::Missing && skipped)
            *skipped << printable(QString::fromStdString(why));
        return result;
    }
    // Where reading began inside a line, what comes before the first line end is no whole entry.
    std::size_t start = cut ? std::min(data.find('\n'), data.size()) + 1 : 0;
    if (partial)
        *partial = cut;
    // Each line is parsed where it lies: the history may be large.
    while (start < data.size()) {
        const std::size_t end = std::min(data.find('\n', start), data.size());
        Entry entry;
        if (parseHistoryLine(QByteArray::fromRawData(data.data() + start, qsizetype(end - start)), entry))
            result.append(entry);
        start = end + 1;
    }
    return result;
}
