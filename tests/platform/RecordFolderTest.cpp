// A folder of records: the newest bytes of a file up to the limit, whatever its size next to the
// reading piece; only the user's own folders and files, never through a link; new ones for the
// user alone.
#include "RecordFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using KivaPlatform::RecordFolder;
using Status = RecordFolder::Status;

std::unique_ptr<RecordFolder> openFolder(const QString& path, bool create = false,
                                         std::uint32_t owner = RecordFolder::currentUser())
{
    Status status;
    std::string error;
    auto folder = RecordFolder::open(path.toStdString(), owner, create, status, error);
    EXPECT_TRUE(folder) << error;
    return folder;
}

unsigned modeOf(const QString& path)
{
    struct stat status {};
    ::lstat(path.toLocal8Bit().constData(), &status);
    return status.st_mode & 07777;
}

// A file as the user's records are kept, whatever the umask.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

TEST(RecordFolder, ReadsTheNewestBytesUpToTheLimit)
{
    QTemporaryDir dir;
    std::string content;
    for (int i = 0; content.size() < 200000; ++i)
        content += "line " + std::to_string(i) + "\n";
    writeFile(dir.filePath("history.jsonl"), QByteArray::fromStdString(content));
    const auto folder = openFolder(dir.path());
    ASSERT_TRUE(folder);

    struct Case
    {
        std::size_t limit;
        std::size_t expected;
    } cases[] = {{1 << 20, content.size()}, {content.size(), content.size()}, {100000, 100000}, {10, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        std::string data, error;
        bool cut = true;
        ASSERT_EQ(folder->read("history.jsonl", c.limit, data, error, &cut), Status::Done) << error;
        EXPECT_EQ(data, content.substr(content.size() - c.expected));
        EXPECT_EQ(cut, c.expected < content.size());
    }

    std::string data, error;
    EXPECT_EQ(folder->read("none", 100, data, error), Status::Missing);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    EXPECT_EQ(folder->read("folder", 100, data, error), Status::Refused);
    EXPECT_NE(error.find("folder"), std::string::npos) << error;
}

// What another user could have put in place or may change is refused with a sentence naming it,
// and nothing is read or written through it.
TEST(RecordFolder, OnlyTheUsersOwnFoldersAndFilesAreUsed)
{
    const std::uint32_t me = RecordFolder::currentUser();
    const struct {
        const char* name;
        std::function<void(const QString& records, const QString& elsewhere)> arrange;
        std::uint32_t owner;
        const char* words;
        bool folderRefused;
    } cases[] = {
        {"folder of another user", [](const QString&, const QString&) {}, me + 1, "belongs to another user", true},
        {"folder others may write", [](const QString& r, const QString&) { ::chmod(r.toLocal8Bit().constData(), 0777); },
         me, "may be changed by other users (mode 0777)", true},
        {"folder the group may write", [](const QString& r, const QString&) { ::chmod(r.toLocal8Bit().constData(), 0770); },
         me, "may be changed by other users (mode 0770)", true},
        {"folder a link",
         [](const QString& r, const QString& e) {
             QDir(r).removeRecursively();
             QFile::link(e, r);
         },
         me, "is a symbolic link", true},
        {"file a link", [](const QString& r, const QString& e) { QFile::link(e + "/victim", r + "/history.jsonl"); }, me,
         "is a symbolic link", false},
        {"file others may write",
         [](const QString& r, const QString&) {
             writeFile(r + "/history.jsonl", "{}\n");
             ::chmod((r + "/history.jsonl").toLocal8Bit().constData(), 0666);
         },
         me, "may be changed by other users (mode 0666)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString records = dir.filePath("records"), elsewhere = dir.filePath("elsewhere");
        ASSERT_TRUE(QDir().mkpath(records));
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        ::chmod(records.toLocal8Bit().constData(), 0700);
        writeFile(elsewhere + "/victim", "the victim's\n");
        c.arrange(records, elsewhere);

        Status status;
        std::string error;
        const auto folder = RecordFolder::open(records.toStdString(), c.owner, true, status, error);
        if (c.folderRefused) {
            EXPECT_FALSE(folder);
            EXPECT_EQ(status, Status::Refused);
            EXPECT_NE(error.find(records.toStdString() + " "), std::string::npos) << error;
            EXPECT_NE(error.find(c.words), std::string::npos) << error;
        } else {
            ASSERT_TRUE(folder) << error;
            std::string data;
            EXPECT_EQ(folder->read("history.jsonl", 1024, data, error), Status::Refused);
            EXPECT_NE(error.find(c.words), std::string::npos) << error;
            EXPECT_EQ(folder->check("history.jsonl", error), Status::Refused);
            error.clear();
            EXPECT_FALSE(folder->appendLine("history.jsonl", "{}\n", error));
            EXPECT_NE(error.find((records + "/history.jsonl").toStdString()), std::string::npos) << error;
        }
        QFile victim(elsewhere + "/victim");
        ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
        EXPECT_EQ(victim.readAll(), "the victim's\n");
    }
}

// A file of the folder that someone else owns: only root can make one to show it.
TEST(RecordFolder, AFileOfAnotherUserIsRefused)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("history.jsonl"), "{}\n");
    if (::chown(dir.filePath("history.jsonl").toLocal8Bit().constData(), 4242, 4242) != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    const auto folder = openFolder(dir.path());
    ASSERT_TRUE(folder);
    std::string data, error;
    EXPECT_EQ(folder->read("history.jsonl", 1024, data, error), Status::Refused);
    EXPECT_NE(error.find("belongs to another user (uid 4242)"), std::string::npos) << error;
    EXPECT_FALSE(folder->appendLine("history.jsonl", "{}\n", error));
}

// Made new, folders (with their missing parents) and files are the user's alone; older ones that
// others could read become so once written to, and reading changes nothing.
TEST(RecordFolder, FoldersAndFilesWrittenAreTheUsersAlone)
{
    QTemporaryDir dir;
    const QString state = dir.filePath("home/state"), records = state + "/kiva";
    const auto made = openFolder(records, true);
    ASSERT_TRUE(made);
    std::string error;
    ASSERT_TRUE(made->appendLine("history.jsonl", "{}\n", error)) << error;
    ASSERT_TRUE(made->replace("mark.json", "{}", error)) << error;
    Status status;
    ASSERT_TRUE(made->folder("unfinished", true, status, error)) << error;
    EXPECT_EQ(modeOf(dir.filePath("home")), 0700u);
    EXPECT_EQ(modeOf(state), 0700u);
    EXPECT_EQ(modeOf(records), 0700u);
    EXPECT_EQ(modeOf(records + "/unfinished"), 0700u);
    EXPECT_EQ(modeOf(records + "/history.jsonl"), 0600u);
    EXPECT_EQ(modeOf(records + "/mark.json"), 0600u);

    ::chmod(records.toLocal8Bit().constData(), 0755);
    ::chmod((records + "/history.jsonl").toLocal8Bit().constData(), 0644);
    std::string data;
    ASSERT_EQ(openFolder(records)->read("history.jsonl", 1024, data, error), Status::Done) << error;
    EXPECT_EQ(modeOf(records), 0755u);
    EXPECT_EQ(modeOf(records + "/history.jsonl"), 0644u);
    ASSERT_TRUE(openFolder(records, true)->appendLine("history.jsonl", "{}\n", error)) << error;
    EXPECT_EQ(modeOf(records), 0700u);
    EXPECT_EQ(modeOf(records + "/history.jsonl"), 0600u);
}

} // namespace
