// kivaupdate's record of updates: an update that cannot be recorded, records others could change,
// special files among them, and the history.
#include "KivaupdateFixture.h"

#include <QFile>
#include <QFileInfo>

#include <functional>

namespace {

using namespace KivaupdateTesting;

// An update whose record cannot be written refuses to start (exit 6, the reason named), unless
// --no-record says to go on without one, which is then said.
TEST_F(KivaupdateTest, AnUpdateThatCannotBeRecordedRefusesUnlessToldNotToRecord)
{
    drives(1);
    const QByteArray image = UpdaterTest::image(3 * 65536, 2);
    package(UpdaterTest::stream(image));
    QDir().mkpath(QFileInfo(mSim->userStateFolder()).path());
    QFile blocker(mSim->userStateFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    Outcome o = run({"--drive", "KIVA100001", "--yes"});
    EXPECT_EQ(o.code, 6) << o.out.toStdString() << o.err.toStdString();
    EXPECT_TRUE(o.out.contains("the update cannot be recorded")) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains(mSim->userStateFolder())) << o.out.toStdString();
    EXPECT_TRUE(volumesMounted(0));
    EXPECT_EQ(partition(0), QByteArray(2048 * 512, '\0'));

    o = run({"--drive", "KIVA100001", "--yes", "--no-record"});
    EXPECT_EQ(o.code, 0) << o.out.toStdString() << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("--no-record: this update is not recorded")) << o.err.toStdString();
    EXPECT_EQ(partition(0).left(image.size()), image);
}

// Records another user could change are not written to: the update does not start, as when its
// record cannot be written, and says which folder is wrong.
TEST_F(KivaupdateTest, AnUpdateWhoseRecordsOthersCouldChangeDoesNotStart)
{
    drives(1);
    package(UpdaterTest::stream(UpdaterTest::image(3 * 65536, 2)));
    const QString folder = mSim->userStateFolder();
    const struct {
        const char* name;
        std::function<void()> arrange;
        QString words;
    } cases[] = {
        {"others may write the folder",
         [&] {
             QDir().mkpath(folder);
             ::chmod(folder.toLocal8Bit().constData(), 0777);
         },
         folder + " may be changed by other users (mode 0777)"},
        {"the folder is a link to another", [&] { QFile::link(mDir.filePath("elsewhere"), folder); },
         folder + " is a symbolic link"},
        {"the marks' folder is a link to another",
         [&] {
             userFolder("");
             QFile::link(mDir.filePath("elsewhere"), folder + "/unfinished");
         },
         folder + "/unfinished is a symbolic link"},
    };
    QDir().mkpath(QFileInfo(folder).path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        QDir(mDir.filePath("elsewhere")).removeRecursively();
        QDir().mkpath(mDir.filePath("elsewhere"));
        c.arrange();
        const Outcome o = run({"--drive", "KIVA100001", "--yes"});
        EXPECT_EQ(o.code, 6) << o.out.toStdString() << o.err.toStdString();
        EXPECT_TRUE(o.out.contains("the update cannot be recorded")) << o.out.toStdString();
        EXPECT_TRUE(o.out.contains(c.words)) << o.out.toStdString();
        EXPECT_TRUE(volumesMounted(0));
        EXPECT_EQ(partition(0), QByteArray(2048 * 512, '\0'));
        EXPECT_TRUE(QDir(mDir.filePath("elsewhere")).isEmpty());
    }
}

// Marks and history are read only as files, never through a link: a FIFO among them, or a link
// to one, is named and skipped, and nothing waits on it.
TEST_F(KivaupdateTest, SpecialFilesInTheRecordAreSkippedWithoutWaiting)
{
    drives(1);
    userFolder("");
    userFolder("/unfinished");
    ASSERT_EQ(::mkfifo((mSim->userStateFolder() + "/fifo").toLocal8Bit().constData(), 0600), 0);
    ASSERT_EQ(::mkfifo((mSim->userStateFolder() + "/unfinished/KIVA100001.json").toLocal8Bit().constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(mSim->userStateFolder() + "/fifo", mSim->userStateFolder() + "/unfinished/KIVA100002.json"));
    ASSERT_TRUE(QFile::link(mSim->userStateFolder() + "/fifo", mSim->userStateFolder() + "/history.jsonl"));
    Outcome o = run({"--list"});
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(o.err.contains("KIVA100001.json is a FIFO")) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("KIVA100002.json is a symbolic link")) << o.err.toStdString();
    o = run({"--history"}, false);
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(o.err.contains("the history cannot be read")) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("history.jsonl is a symbolic link")) << o.err.toStdString();
}

TEST_F(KivaupdateTest, JsonForScriptsAndAHistory)
{
    drives(1);
    package(UpdaterTest::stream(UpdaterTest::image(65536)));
    Outcome o = run({"--list", "--json"});
    ASSERT_EQ(o.code, 0);
    QList<QJsonObject> lines = jsonLines(o.out);
    ASSERT_EQ(lines.size(), 1) << o.out.toStdString();
    EXPECT_EQ(lines[0]["serial"].toString(), "KIVA100001");
    EXPECT_EQ(lines[0]["index"].toInt(), 0);
    EXPECT_EQ(lines[0]["capacity"].toDouble(), 64.0 * 1024 * 1024);

    o = run({"--drive", "KIVA100001", "--yes", "--json"});
    ASSERT_EQ(o.code, 0) << o.err.toStdString();
    lines = jsonLines(o.out);
    ASSERT_EQ(lines.size(), 1) << o.out.toStdString();
    EXPECT_EQ(lines[0]["result"].toInt(), 0);
    EXPECT_EQ(lines[0]["partition"].toString(), "complete");
    EXPECT_EQ(lines[0]["verified"].toBool(), true);
    EXPECT_EQ(lines[0]["bytesWritten"].toDouble(), 65536);
    EXPECT_TRUE(o.err.contains("Operation complete")); // people's lines go to standard error

    o = run({"--history"}, false);
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(o.out.contains("KIVA100001  package 1.2.3 (build 4)  success  65536 bytes written, verified")) << o.out.toStdString();
    o = run({"--history", "--json"}, false);
    lines = jsonLines(o.out);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0]["outcome"].toString(), "success");
}

} // namespace
