// The record of updates against what can happen to its files: cut short, damaged, replaced by
// something that is no file, or written with numbers no update gives.
#include "UpdateJournal.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace {

class UpdateJournalTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return mDir.filePath(name); }

    // A file (and its folder) as the user's records are kept, whatever the umask.
    void write(const QString& name, const QByteArray& data)
    {
        makeFolder(QFileInfo(path(name)).path());
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }

    static void makeFolder(const QString& folder)
    {
        QDir().mkpath(folder);
        ::chmod(folder.toLocal8Bit().constData(), 0700);
    }

    QByteArray entryLine(const QString& drive)
    {
        return QJsonDocument(UpdateJournal::toJson(entry(drive))).toJson(QJsonDocument::Compact) + '\n';
    }

    UpdateJournal::Entry entry(const QString& drive)
    {
        UpdateJournal::Entry e;
        e.time = QDateTime::currentDateTimeUtc();
        e.drive = drive;
        e.outcome = "success";
        e.state = "complete";
        e.bytesWritten = 4096;
        return e;
    }

    QTemporaryDir mDir;
    UpdateJournal mJournal{mDir.path()};
};

// A mark cut short, emptied or damaged still says that an update did not finish; the drive then
// comes from the mark's file name.
TEST_F(UpdateJournalTest, AMarkThatCannotBeParsedStillCounts)
{
    ASSERT_TRUE(mJournal.markStarted({"KIVA 7/1", "KIVA drive", 0x01020304, QDateTime::currentDateTimeUtc()}));
    const QString markName = QDir(path("unfinished")).entryList(QDir::Files).value(0);
    ASSERT_FALSE(markName.isEmpty());
    for (const QByteArray& damage : {QByteArray(), QByteArray("{\"drive\":\"KIV"), QByteArray("\x00\xff garbage", 10)}) {
        SCOPED_TRACE(damage.toStdString());
        write("unfinished/" + markName, damage);
        const QList<UpdateJournal::Pending> pending = mJournal.pending();
        ASSERT_EQ(pending.size(), 1);
        EXPECT_TRUE(pending[0].damaged);
        EXPECT_EQ(pending[0].drive, "KIVA 7/1");
    }
    EXPECT_TRUE(mJournal.clearMark("KIVA 7/1"));
    EXPECT_TRUE(mJournal.pending().isEmpty());
}

// Names longer than a file name takes, or differing only in characters a path cannot hold, keep
// marks of their own.
TEST_F(UpdateJournalTest, DrivesNeverShareAMark)
{
    const QString longSerial(300, 'K');
    const QStringList drives = {"KIVA-1", "KIVA_1", "KIVA 1", longSerial + "1", longSerial + "2"};
    for (const QString& drive : drives)
        ASSERT_TRUE(mJournal.markStarted({drive, "KIVA drive", 1, QDateTime::currentDateTimeUtc()}));
    EXPECT_EQ(mJournal.pending().size(), drives.size());
    ASSERT_TRUE(mJournal.clearMark(longSerial + "1"));
    QStringList left;
    for (const auto& p : mJournal.pending())
        left << p.drive;
    EXPECT_EQ(left.size(), drives.size() - 1);
    EXPECT_TRUE(left.contains("KIVA_1"));
    EXPECT_TRUE(left.contains(longSerial + "2"));
}

// A second update of a drive whose first did not finish keeps the first one's mark: the partition
// may still hold part of that image.
TEST_F(UpdateJournalTest, AnEarlierMarkIsKept)
{
    const QDateTime first = QDateTime::currentDateTimeUtc().addSecs(-3600);
    bool markedBefore = true;
    ASSERT_TRUE(mJournal.markStartedUnlessMarked({"KIVA1", "KIVA drive", 7, first}, markedBefore));
    EXPECT_FALSE(markedBefore);
    ASSERT_TRUE(mJournal.markStartedUnlessMarked({"KIVA1", "KIVA drive", 8, first.addSecs(600)}, markedBefore));
    EXPECT_TRUE(markedBefore);
    const QList<UpdateJournal::Pending> pending = mJournal.pending();
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending[0].packageVersion, 7);
    EXPECT_EQ(pending[0].started, first);
}

// The line of an update says how it ended in the outcome's words and what the partition holds.
TEST(UpdateJournalEntry, CarriesTheOutcome)
{
    UpdateOutcome outcome;
    outcome.reason = UpdateOutcome::Reason::WriteFailed;
    outcome.hasPosition = true;
    outcome.position = 2248;
    outcome.written = 102400;
    const QDateTime started = QDateTime::currentDateTimeUtc();
    const char* const states[] = {"untouched", "incomplete", "complete"};
    for (int state = 0; state < 3; ++state) {
        outcome.state = UpdateOutcome::PartitionState(state);
        const UpdateJournal::Entry entry = UpdateJournal::entryOf("KIVA1", 0x0102, started, -2, outcome, 1500);
        EXPECT_EQ(entry.time, started);
        EXPECT_EQ(entry.drive, "KIVA1");
        EXPECT_EQ(entry.packageVersion, 0x0102);
        EXPECT_EQ(entry.result, -2);
        EXPECT_EQ(entry.outcome, "write-failed");
        EXPECT_EQ(entry.reason, outcome.reasonText());
        EXPECT_EQ(entry.state, states[state]);
        EXPECT_EQ(entry.bytesWritten, 102400u);
        EXPECT_FALSE(entry.verified);
        EXPECT_EQ(entry.durationMs, 1500);
    }
}

// A line cut short (a full disk, a crash) does not swallow the line written after it.
TEST_F(UpdateJournalTest, ALineCutShortIsEndedBeforeTheNext)
{
    ASSERT_TRUE(mJournal.append(entry("A")));
    QFile history(path("history.jsonl"));
    ASSERT_TRUE(history.open(QIODevice::Append));
    history.write("{\"drive\":\"cut\",\"outc");
    history.close();
    ASSERT_TRUE(mJournal.append(entry("B")));
    const QList<UpdateJournal::Entry> entries = mJournal.history();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].drive, "A");
    EXPECT_EQ(entries[1].drive, "B");
}

// Something else than a file where the records are kept is reported and skipped, never opened in
// a way that waits for a writer or reader that never comes.
TEST_F(UpdateJournalTest, FifosAndFoldersAreSkippedWithoutWaiting)
{
    makeFolder(path("unfinished"));
    ASSERT_EQ(::mkfifo(path("unfinished/fifo.json").toLocal8Bit().constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(path("unfinished/fifo.json"), path("unfinished/link.json")));
    ASSERT_TRUE(QDir().mkpath(path("unfinished/folder.json")));
    ASSERT_EQ(::mkfifo(path("history.jsonl").toLocal8Bit().constData(), 0600), 0);

    QStringList skipped;
    EXPECT_TRUE(mJournal.pending(&skipped).isEmpty());
    EXPECT_EQ(skipped.size(), 3) << skipped.join('\n').toStdString();
    skipped.clear();
    EXPECT_TRUE(mJournal.history(&skipped).isEmpty());
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_TRUE(skipped[0].contains("is a FIFO")) << skipped[0].toStdString();
    QString why;
    EXPECT_FALSE(mJournal.append(entry("A"), &why));
    EXPECT_TRUE(why.contains("is a FIFO")) << why.toStdString();
}

// A record folder another user made or may change, or links where records should be: nothing is
// recorded there (a mark refused means no update starts), nothing is read from it, and the
// sentence names what is wrong. What the links point to is never touched.
TEST_F(UpdateJournalTest, RecordsAnotherUserControlsAreRefused)
{
    const QString victim = path("victim");
    const std::uint32_t me = KivaPlatform::RecordFolder::currentUser();
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::uint32_t owner;
        QString words;
        bool markRefused;
        bool historyRefused;
    } cases[] = {
        {"the folder belongs to another user", [] {}, me + 1, "belongs to another user", true, true},
        {"others may write the folder", [this] { ::chmod(path("records").toLocal8Bit().constData(), 0777); }, me,
         "may be changed by other users", true, true},
        {"the folder is a link",
         [this] {
             QDir(path("records")).removeRecursively();
             QFile::link(path("elsewhere"), path("records"));
         },
         me, "is a symbolic link", true, true},
        {"the history is a link", [this, victim] { QFile::link(victim, path("records/history.jsonl")); }, me,
         "history.jsonl is a symbolic link", false, true},
        {"the marks' folder is a link", [this] { QFile::link(path("elsewhere"), path("records/unfinished")); }, me,
         "unfinished is a symbolic link", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(path("records")).removeRecursively();
        QFile::remove(path("records"));
        QDir(path("elsewhere")).removeRecursively();
        makeFolder(path("records"));
        makeFolder(path("elsewhere"));
        write("victim", "the victim's\n");
        write("elsewhere/history.jsonl", entryLine("planted"));
        c.arrange();
        UpdateJournal journal(path("records"), c.owner);

        QString why;
        if (c.markRefused) {
            EXPECT_FALSE(journal.markStarted({"KIVA1", "KIVA drive", 1, QDateTime::currentDateTimeUtc()}, &why));
            EXPECT_TRUE(why.contains(c.words)) << why.toStdString();
            QStringList skipped;
            EXPECT_TRUE(journal.pending(&skipped).isEmpty());
            EXPECT_EQ(skipped.size(), 1);
            EXPECT_TRUE(skipped.join('\n').contains(c.words)) << skipped.join('\n').toStdString();
            why.clear();
        }
        if (c.historyRefused) {
            EXPECT_FALSE(journal.append(entry("KIVA1"), &why));
            EXPECT_TRUE(why.contains(c.words)) << why.toStdString();
            QStringList skipped;
            EXPECT_TRUE(journal.history(&skipped).isEmpty());
            EXPECT_EQ(skipped.size(), 1);
            EXPECT_TRUE(skipped.join('\n').contains(c.words)) << skipped.join('\n').toStdString();
        }
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "the victim's\n");
        EXPECT_EQ(QDir(path("elsewhere")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{"history.jsonl"});
    }
}

// However long the history grows, the newest entries are read (what the older-package check and
// --history need); older ones past the limit are left out, and that is said.
TEST_F(UpdateJournalTest, TheNewestEntriesAreReadWhateverTheHistorysSize)
{
    ASSERT_TRUE(mJournal.append(entry("oldest")));
    QFile history(path("history.jsonl"));
    ASSERT_TRUE(history.open(QIODevice::Append));
    UpdateJournal::Entry padded = entry("padding");
    padded.reason = QString(1 << 20, u'x');
    const QByteArray line = QJsonDocument(UpdateJournal::toJson(padded)).toJson(QJsonDocument::Compact) + '\n';
    for (int i = 0; i < 65; ++i)
        history.write(line);
    history.close();
    ASSERT_TRUE(mJournal.append(entry("newest")));

    bool partial = false;
    const QList<UpdateJournal::Entry> entries = mJournal.history(nullptr, &partial);
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries.back().drive, "newest");
    EXPECT_EQ(entries.front().drive, "padding") << "the line the limit cut is left out, not read as an entry";
    EXPECT_LT(entries.size(), 66);
    EXPECT_TRUE(partial);

    UpdateJournal small(path("small"));
    ASSERT_TRUE(small.append(entry("only")));
    EXPECT_EQ(small.history(nullptr, &partial).size(), 1);
    EXPECT_FALSE(partial);
}

// Where the newest bytes begin decides what the first line read is: a line they begin inside is
// left out even when its end would read as an entry; a line they begin with is kept.
TEST_F(UpdateJournalTest, TheLineTheLimitCutsIsLeftOutAndNoOther)
{
    const QByteArray newest = entryLine("newest");
    const QByteArray fragment = entryLine("fragment"); // with its line end
    for (const bool atLineStart : {false, true}) {
        SCOPED_TRACE(atLineStart);
        // The first line is none (two objects) but ends in what reads as one; the limit takes
        // the file from that end, or from the start of the line after it.
        const QByteArray first = "{\"pad\":0} " + fragment;
        const qsizetype kept = qsizetype(UpdateJournal::kNewestHistoryBytes);
        const qsizetype padding = kept - newest.size() - (atLineStart ? 0 : fragment.size());
        UpdateJournal::Entry padded = entry("padding");
        const qsizetype bare = QJsonDocument(UpdateJournal::toJson(padded)).toJson(QJsonDocument::Compact).size() + 1;
        padded.reason = QString(padding - bare, u'x');
        const QByteArray middle = QJsonDocument(UpdateJournal::toJson(padded)).toJson(QJsonDocument::Compact) + '\n';
        ASSERT_EQ(middle.size(), padding);
        write("history.jsonl", first + middle + newest);

        bool partial = false;
        QStringList drives;
        for (const UpdateJournal::Entry& e : mJournal.history(nullptr, &partial))
            drives << e.drive;
        EXPECT_TRUE(partial);
        EXPECT_EQ(drives, (QStringList{"padding", "newest"}));
    }
}

// Records are files anyone may edit: numbers out of range and control characters do not come
// out as they went in.
TEST(UpdateJournalParsers, HistoryLinesComeOutInRange)
{
    const struct {
        const char* line;
        std::uint64_t bytes;
        std::int64_t durationMs;
        const char* drive;
    } cases[] = {
        {R"({"drive":"K1","bytesWritten":4096,"durationMs":812})", 4096, 812, "K1"},
        {R"({"drive":"K1","bytesWritten":1e300,"durationMs":1e300})", 0, 0, "K1"},
        {R"({"drive":"K1","bytesWritten":-5,"durationMs":-1})", 0, 0, "K1"},
        {R"({"drive":"K1","bytesWritten":1.5,"durationMs":"12"})", 0, 0, "K1"},
        {R"({"drive":"K\u001b[31m1\u0007","bytesWritten":1e17})", 0, 0, "K?[31m1?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        UpdateJournal::Entry entry;
        ASSERT_TRUE(UpdateJournal::parseHistoryLine(c.line, entry));
        EXPECT_EQ(entry.bytesWritten, c.bytes);
        EXPECT_EQ(entry.durationMs, c.durationMs);
        EXPECT_EQ(entry.drive, c.drive);
    }
    UpdateJournal::Entry entry;
    EXPECT_FALSE(UpdateJournal::parseHistoryLine("not json", entry));
    EXPECT_FALSE(UpdateJournal::parseHistoryLine("", entry));
    UpdateJournal::Pending pending;
    EXPECT_FALSE(UpdateJournal::parseMark("{}", pending));
    ASSERT_TRUE(UpdateJournal::parseMark(R"({"drive":"K\u009b2J","packageVersion":1e300})", pending));
    EXPECT_EQ(pending.drive, "K?2J");
    EXPECT_EQ(pending.packageVersion, -1);
}

} // namespace
