/*
 * Keeps JSON records under one folder: a mark file per drive, and a history file to which each
 * update adds a line. A mark's file name is derived from the drive name, so markStarted, hasMark
 * and clearMark reach the same file without an index, and pending can fall back on that name when
 * the content does not parse. Records are read and written through RecordFile, whose reasons for
 * failure are handed on as text. The object holds nothing but the folder path, so each call sees
 * the disk as it is then.
 */
#include "UpdateJournal.h"

#include "RecordFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace RecordFile = KivaPlatform::RecordFile;

namespace {

constexpr const char* kFolderName = "kiva-updater";
constexpr const char* kMarksFolder = "unfinished";
constexpr const char* kHistoryFile = "history.jsonl";
constexpr const char* kMarkSuffix = ".json";
// A mark is a few hundred bytes; a history of this size holds hundreds of thousands of updates.
constexpr std::size_t kMaxMarkBytes = 64 * 1024;
constexpr std::size_t kMaxHistoryBytes = 64 * 1024 * 1024;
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

// Control characters (of a file anyone could have edited) never reach a terminal raw.
QString printable(const QString& text)
{
    QString result = text.left(1024);
    for (QChar& c : result) {
        // Format characters include the bidirectional overrides, which can make a text display in
        // another order than it is stored.
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = u'?';
    }
    return result;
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

UpdateJournal::UpdateJournal(QString folder)
    : mFolder(std::move(folder))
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

QString UpdateJournal::marksFolder() const
{
    return mFolder + QLatin1Char('/') + QLatin1String(kMarksFolder);
}

QString UpdateJournal::markPath(const QString& drive) const
{
    return marksFolder() + QLatin1Char('/') + fileNameFor(drive);
}

bool UpdateJournal::markStarted(const Pending& update, QString* error)
{
    QJsonObject object;
    object[QStringLiteral("drive")] = update.drive;
    object[QStringLiteral("product")] = update.product;
    object[QStringLiteral("packageVersion")] = update.packageVersion;
    object[QStringLiteral("started")] = isoTime(update.started);
    std::string why;
    // The folder has to exist before the mark can be put into it. The short circuit leaves in why
    // the reason of the step that failed.
    if (!RecordFile::makeFolder(marksFolder().toStdString(), why)
        || !RecordFile::replace(markPath(update.drive).toStdString(),
                                QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString(), why)) {
        if (error)
            *error = QString::fromStdString(why);
        return false;
    }
    return true;
}

bool UpdateJournal::hasMark(const QString& drive) const
{
    return QFileInfo(markPath(drive)).isFile();
}

bool UpdateJournal::clearMark(const QString& drive, QString* error)
{
    std::string why;
    if (RecordFile::remove(markPath(drive).toStdString(), why))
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
    const QDir folder(marksFolder());
    // Folders, hidden files and special files are listed too, so that whatever does not belong
    // here is reported instead of passing unseen.
    const auto kinds = QDir::Files | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden;
    for (const QString& name : folder.entryList(kinds, QDir::Name)) {
        const std::string path = folder.filePath(name).toStdString();
        std::string data, why;
        const RecordFile::ReadStatus status = RecordFile::read(path, kMaxMarkBytes, data, why);
        // An entry can vanish between listing and reading, when another process clears its mark;
        // that is neither damage nor worth a report.
        if (status == RecordFile::ReadStatus::Missing)
            continue;
        // A name without the suffix cannot come from fileNameFor, so such a file is reported as
        // foreign even when it reads well.
        if (status == RecordFile::ReadStatus::NotRegular || !name.endsWith(QLatin1String(kMarkSuffix))) {
            if (skipped)
                *skipped << printable(status == RecordFile::ReadStatus::NotRegular
                                          ? QString::fromStdString(why)
                                          : QStringLiteral("%1 is no record of ours").arg(QString::fromStdString(path)));
            continue;
        }
        Pending update;
        if (status != RecordFile::ReadStatus::Read || !parseMark(QByteArray::fromStdString(data), update)) {
            // A mark that was cut short or damaged still says that an update did not finish.
            update = Pending();
            // A file name is as open to editing as the content, and undoing the escapes can bring
            // control characters back, so printable comes after the decoding.
            update.drive = printable(driveFromFileName(name));
            update.damaged = true;
        }
        result.append(update);
    }
    // The sort is stable, so marks with the same start time keep the name order of the listing.
    std::stable_sort(result.begin(), result.end(),
                     [](const Pending& a, const Pending& b) { return a.started < b.started; });
    return result;
}

bool UpdateJournal::append(const Entry& entry, QString* error)
{
    // Compact JSON has no line breaks and escapes those within strings, so the newline added here
    // is the only one and history can split on it.
    const QByteArray line = QJsonDocument(toJson(entry)).toJson(QJsonDocument::Compact) + '\n';
    std::string why;
    if (!RecordFile::makeFolder(mFolder.toStdString(), why)
        || !RecordFile::appendLine((mFolder + QLatin1Char('/') + QLatin1String(kHistoryFile)).toStdString(),
                                   line.toStdString(), why)) {
        if (error)
            *error = QString::fromStdString(why);
        return false;
    }
    return true;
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

QList<UpdateJournal::Entry> UpdateJournal::history(QStringList* skipped) const
{
    QList<Entry> result;
    std::string data, why;
    const std::string path = (mFolder + QLatin1Char('/') + QLatin1String(kHistoryFile)).toStdString();
    const RecordFile::ReadStatus status = RecordFile::read(path, kMaxHistoryBytes, data, why);
    if (status != RecordFile::ReadStatus::Read) {
        // A missing history is the normal state before the first update and gives an empty list
        // without a report.
        if (status != RecordFile::ReadStatus::Missing && skipped)
            *skipped << printable(QString::fromStdString(why));
        return result;
    }
    for (const QByteArray& line : QByteArray::fromStdString(data).split('\n')) {
        Entry entry;
        // Each line stands alone, so one that was cut short costs its own entry and not those
        // around it.
        if (parseHistoryLine(line, entry))
            result.append(entry);
    }
    return result;
}
