// The user's record of updates, kept in $XDG_STATE_HOME/kiva-updater/ (by default
// ~/.local/state/kiva-updater/): a marker per drive from before the first write until the update
// succeeds, so that an update cut short by a crash, a signal or a pulled cable is reported at the
// next start, and a history with one line per update.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>

class UpdateJournal
{
public:
    // A drive whose last update began writing and did not finish.
    struct Pending
    {
        QString drive;  // the drive's serial, else its device name
        QString product;
        int packageVersion = -1;
        QDateTime started;
    };

    // One update, as it ended.
    struct Entry
    {
        QDateTime time; // when it began
        QString drive;
        int packageVersion = -1;
        int result = 0;      // the worker's result code
        QString outcome;     // a short word: "success", "write-failed", ...
        QString reason;      // the reason in words; empty on success
        QString state;       // "untouched", "incomplete" or "complete"
        std::uint64_t bytesWritten = 0;
        bool verified = false;
        std::int64_t durationMs = 0;
    };

    explicit UpdateJournal(QString folder = defaultFolder());

    // $XDG_STATE_HOME/kiva-updater, else ~/.local/state/kiva-updater.
    static QString defaultFolder();
    const QString& folder() const { return mFolder; }

    // Records that the drive's partition is about to be written. False when it cannot be
    // recorded (the update goes on; the caller may say so).
    bool markStarted(const Pending& update);
    // The drive's partition is whole again.
    void clearMark(const QString& drive);
    // Every drive with a mark, oldest first.
    QList<Pending> pending() const;

    bool append(const Entry& entry);
    // An entry as the history stores it, one JSON object.
    static QJsonObject toJson(const Entry& entry);
    // Every readable line of the history, oldest first.
    QList<Entry> history() const;

private:
    QString markPath(const QString& drive) const;

    QString mFolder;
};
