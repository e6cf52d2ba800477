// The user's record of updates, kept in $XDG_STATE_HOME/kiva-updater/ (by default
// ~/.local/state/kiva-updater/): a marker per drive from before the first write until the update
// succeeds, so that an update cut short by a crash, a signal or a pulled cable is reported at the
// next start, and a history with one line per update. Only folders and files that belong to the
// user are used (see RecordFolder): anything else there is refused with a sentence naming it.
#pragma once

#include "RecordFolder.h"
#include "UpdateOutcome.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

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
        bool damaged = false; // the mark could not be read: the drive comes from the file's name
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

    // The records of owner (by default the user running the program) in folder.
    explicit UpdateJournal(QString folder = defaultFolder(),
                           std::uint32_t owner = KivaPlatform::RecordFolder::currentUser());

    // $XDG_STATE_HOME/kiva-updater, else ~/.local/state/kiva-updater.
    static QString defaultFolder();
    const QString& folder() const { return mFolder; }

    // Records, whole and on disk, that the drive's partition is about to be written. False with
    // the reason in error when it cannot be recorded.
    bool markStarted(const Pending& update, QString* error = nullptr);
    // Whether the drive has a mark, readable or not.
    bool hasMark(const QString& drive) const;
    // Marks the update as started unless the drive has a mark already: an earlier update's mark
    // says what matters, that the partition may be incomplete. markedBefore tells which. False
    // with the reason in error when the mark cannot be written.
    bool markStartedUnlessMarked(const Pending& update, bool& markedBefore, QString* error = nullptr);
    // The drive's partition is whole again (or was never touched).
    bool clearMark(const QString& drive, QString* error = nullptr);
    // Every drive with a mark, oldest first; a mark that cannot be parsed still counts. What is
    // in the marks' folder but no file of ours is named in skipped.
    QList<Pending> pending(QStringList* skipped = nullptr) const;

    // Adds the entry as one whole line. False with the reason in error.
    bool append(const Entry& entry, QString* error = nullptr);
    // The entry of an update of drive from the package's version, begun at started, that ended
    // with the worker's result code and outcome.
    static Entry entryOf(const QString& drive, int packageVersion, const QDateTime& started, int result,
                         const UpdateOutcome& outcome, std::int64_t durationMs);
    // An entry as the history stores it, one JSON object.
    static QJsonObject toJson(const Entry& entry);
    // How much of the history's end is read: hundreds of thousands of updates.
    static constexpr std::size_t kNewestHistoryBytes = 64 * 1024 * 1024;

    // Every readable line of the history, oldest first, from its newest kNewestHistoryBytes:
    // partial tells whether older lines were left out. Why the history could not be read goes to
    // skipped.
    QList<Entry> history(QStringList* skipped = nullptr, bool* partial = nullptr) const;

    // The parsers of the two kinds of record, for any bytes: false when they are no record. Texts
    // come out printable (control characters replaced) and numbers within their ranges.
    static bool parseMark(const QByteArray& data, Pending& update);
    static bool parseHistoryLine(const QByteArray& line, Entry& entry);

private:
    // The folder of the records (with marks, the folder of the marks inside it); null with the
    // status and the sentence in error when it cannot be used.
    std::unique_ptr<KivaPlatform::RecordFolder> open(bool marks, bool create, KivaPlatform::RecordFolder::Status& status,
                                                     std::string& error) const;

    QString mFolder;
    std::uint32_t mOwner;
};
