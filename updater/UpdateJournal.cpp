#include "UpdateJournal.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <utility>

namespace {

constexpr const char* kFolderName = "kiva-updater";
constexpr const char* kMarksFolder = "unfinished";
constexpr const char* kHistoryFile = "history.jsonl";

// A file name for any drive name: its plain characters, the rest as their code in hex.
QString fileNameFor(const QString& drive)
{
    QString name;
    for (const QChar c : drive.left(64)) {
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-')
            name += c;
        else
            name += QStringLiteral("_%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return (name.isEmpty() ? QStringLiteral("unnamed") : name) + QStringLiteral(".json");
}

QString isoTime(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

UpdateJournal::UpdateJournal(QString folder)
    : mFolder(std::move(folder))
{
}

QString UpdateJournal::defaultFolder()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QLatin1Char('/') + QLatin1String(kFolderName);
}

QString UpdateJournal::markPath(const QString& drive) const
{
    return mFolder + QLatin1Char('/') + QLatin1String(kMarksFolder) + QLatin1Char('/') + fileNameFor(drive);
}

bool UpdateJournal::markStarted(const Pending& update)
{
    if (!QDir().mkpath(mFolder + QLatin1Char('/') + QLatin1String(kMarksFolder)))
        return false;
    QJsonObject object;
    object[QStringLiteral("drive")] = update.drive;
    object[QStringLiteral("product")] = update.product;
    object[QStringLiteral("packageVersion")] = update.packageVersion;
    object[QStringLiteral("started")] = isoTime(update.started);
    QSaveFile file(markPath(update.drive));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    return file.commit();
}

void UpdateJournal::clearMark(const QString& drive)
{
    QFile::remove(markPath(drive));
}

QList<UpdateJournal::Pending> UpdateJournal::pending() const
{
    QList<Pending> result;
    const QDir folder(mFolder + QLatin1Char('/') + QLatin1String(kMarksFolder));
    for (const QString& name : folder.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject object = QJsonDocument::fromJson(file.read(64 * 1024)).object();
        Pending update;
        update.drive = object[QStringLiteral("drive")].toString();
        if (update.drive.isEmpty())
            continue;
        update.product = object[QStringLiteral("product")].toString();
        update.packageVersion = object[QStringLiteral("packageVersion")].toInt(-1);
        update.started = QDateTime::fromString(object[QStringLiteral("started")].toString(), Qt::ISODateWithMs);
        result.append(update);
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const Pending& a, const Pending& b) { return a.started < b.started; });
    return result;
}

bool UpdateJournal::append(const Entry& entry)
{
    if (!QDir().mkpath(mFolder))
        return false;
    const QJsonObject object = toJson(entry);
    QFile file(mFolder + QLatin1Char('/') + QLatin1String(kHistoryFile));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    // One write per line, so that lines of two processes never interleave.
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    return file.write(line) == line.size();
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
    object[QStringLiteral("bytesWritten")] = double(entry.bytesWritten);
    object[QStringLiteral("verified")] = entry.verified;
    object[QStringLiteral("durationMs")] = double(entry.durationMs);
    return object;
}

QList<UpdateJournal::Entry> UpdateJournal::history() const
{
    QList<Entry> result;
    QFile file(mFolder + QLatin1Char('/') + QLatin1String(kHistoryFile));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    while (!file.atEnd()) {
        const QJsonObject object = QJsonDocument::fromJson(file.readLine(64 * 1024)).object();
        if (object.isEmpty())
            continue;
        Entry entry;
        entry.time = QDateTime::fromString(object[QStringLiteral("time")].toString(), Qt::ISODateWithMs);
        entry.drive = object[QStringLiteral("drive")].toString();
        entry.packageVersion = object[QStringLiteral("packageVersion")].toInt(-1);
        entry.result = object[QStringLiteral("result")].toInt();
        entry.outcome = object[QStringLiteral("outcome")].toString();
        entry.reason = object[QStringLiteral("reason")].toString();
        entry.state = object[QStringLiteral("state")].toString();
        entry.bytesWritten = std::uint64_t(std::max(0.0, object[QStringLiteral("bytesWritten")].toDouble()));
        entry.verified = object[QStringLiteral("verified")].toBool();
        entry.durationMs = std::int64_t(object[QStringLiteral("durationMs")].toDouble());
        result.append(entry);
    }
    return result;
}
