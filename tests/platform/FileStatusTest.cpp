// A folder's entries as the system has them: kind, owner and mode without following a link, and
// only the regular files asked for read (a FIFO is never opened).
#include "FileStatus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace {

namespace FileStatus = KivaPlatform::FileStatus;

// False also on a short write. The file is closed on return, so its content is there for the next
// call to see.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TEST(FileStatus, ListsEveryEntryAndReadsOnlyTheRegularFilesAskedFor)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("keys");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The mode is set explicitly because the one mkpath gives depends on the umask.
    ASSERT_EQ(::chmod(folder.toLocal8Bit().constData(), 0750), 0);
    ASSERT_TRUE(writeFile(folder + "/b.pub", "0123456789"));
    ASSERT_EQ(::chmod((folder + "/b.pub").toLocal8Bit().constData(), 0640), 0);
    ASSERT_TRUE(writeFile(folder + "/a.txt", "notes"));
    // The name passes the filter, so only its kind keeps this entry from being read. A blocking
    // open for reading would hang here, since nothing writes to the FIFO.
    ASSERT_EQ(::mkfifo((folder + "/c.pub").toLocal8Bit().constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(folder + "/d.pub"));
    ASSERT_TRUE(QFile::link(folder + "/b.pub", folder + "/e.pub"));

    FileStatus::Status status;
    std::vector<FileStatus::Entry> entries;
    std::string error;
    // The length test comes first because size() - 4 would wrap around for a shorter name and
    // substr would throw.
    const auto pub = [](const std::string& name) { return name.size() > 4 && name.substr(name.size() - 4) == ".pub"; };
    ASSERT_EQ(FileStatus::listFolder(folder.toStdString(), pub, 4, status, entries, error), FileStatus::Listing::Listed)
        << error;
    EXPECT_EQ(status.kind, FileStatus::Kind::Folder);
    EXPECT_EQ(status.mode, 0750u);
    EXPECT_EQ(status.owner, FileStatus::currentUser());

    // In name order, although b.pub was created before a.txt: the entries are compared by index,
    // so the listing has to be sorted.
    const struct {
        const char* name;
        FileStatus::Kind kind;
        bool read;
    } expected[] = {
        {"a.txt", FileStatus::Kind::Regular, false},
        {"b.pub", FileStatus::Kind::Regular, true},
        {"c.pub", FileStatus::Kind::Fifo, false},
        {"d.pub", FileStatus::Kind::Folder, false},
        {"e.pub", FileStatus::Kind::SymbolicLink, false},
    };
    // Stops the test on a different count, as the loop indexes both lists with the same i.
    ASSERT_EQ(entries.size(), std::size(expected));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(entries[i].name, expected[i].name);
        EXPECT_EQ(entries[i].status.kind, expected[i].kind);
        EXPECT_EQ(entries[i].read, expected[i].read);
        EXPECT_EQ(entries[i].status.owner, FileStatus::currentUser());
        EXPECT_TRUE(entries[i].error.empty()) << entries[i].error;
    }
    // b.pub holds ten bytes and the limit passed to listFolder is 4, so only the first four
    // arrive; a cut file still counts as read, without an error.
    EXPECT_EQ(entries[1].data, "0123");
    EXPECT_EQ(entries[1].status.mode, 0640u);
}

// What replaces a file between its status and its opening is reported as what was opened: a link
// is not followed, a FIFO is not waited on, a file's mode is the new file's.
TEST(FileStatus, AFileReplacedBeforeItIsOpenedIsWhatIsReported)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("key.pub");
    ASSERT_TRUE(writeFile(dir.filePath("other"), "other"));
    const struct {
        const char* name;
        // ASSERT_ macros return from the enclosing function without a value, so these callbacks
        // must return void. A failure inside one leaves the callback, not the test.
        std::function<void()> replace;
        FileStatus::Kind kind;
        bool read;
        unsigned int mode;
    } cases[] = {
        {"symbolic link", [&] { ASSERT_TRUE(QFile::link(dir.filePath("other"), path)); }, FileStatus::Kind::Regular,
         false, 0644},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.toLocal8Bit().constData(), 0644), 0); }, FileStatus::Kind::Fifo, false,
         0644},
        {"file others can write",
         [&] {
             ASSERT_TRUE(writeFile(path, "new"));
             ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), 0666), 0);
         },
         FileStatus::Kind::Regular, true, 0666},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left. Otherwise writing "old" would go through the
        // symbolic link into "other", or wait on the FIFO for a reader. In the first case there is
        // nothing to remove and the result is ignored.
        QFile::remove(path);
        ASSERT_TRUE(writeFile(path, "old"));
        ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), 0644), 0);
        // The filter serves as the hook: listFolder asks it about a name after taking that entry's
        // status and before opening it, so swapping the file here lands exactly between the two.
        const auto replaceThenRead = [&](const std::string& name) {
            if (name == "key.pub") {
                QFile::remove(path);
                c.replace();
            }
            return true;
        };
        FileStatus::Status status;
        std::vector<FileStatus::Entry> entries;
        std::string error;
        ASSERT_EQ(FileStatus::listFolder(dir.path().toStdString(), replaceThenRead, 16, status, entries, error),
                  FileStatus::Listing::Listed);
        ASSERT_EQ(entries.size(), 2u);
        // "key.pub" sorts before "other", so the replaced file is the first entry.
        const FileStatus::Entry& entry = entries[0];
        EXPECT_EQ(entry.status.kind, c.kind);
        EXPECT_EQ(entry.read, c.read);
        EXPECT_EQ(entry.status.mode, c.mode);
        EXPECT_EQ(entry.data, c.read ? "new" : "");
        // An error is expected only for the symbolic link: its open fails, so the entry keeps the
        // regular kind and mode 0644 seen earlier, with no data. The FIFO is reported by its new
        // kind, unread but without an error.
        EXPECT_EQ(entry.error.empty(), c.kind != FileStatus::Kind::Regular || c.read) << entry.error;
    }
}

TEST(FileStatus, SaysWhatIsThereInsteadOfAFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("real")));
    // The link leads to a real folder, so a listing that followed it would succeed instead of
    // giving NotFolder.
    ASSERT_TRUE(QFile::link(dir.filePath("real"), dir.filePath("link")));
    ASSERT_TRUE(writeFile(dir.filePath("file"), "x"));
    const auto all = [](const std::string&) { return true; };
    const struct {
        const char* name;
        FileStatus::Listing listing;
        FileStatus::Kind kind;
    } cases[] = {
        {"link", FileStatus::Listing::NotFolder, FileStatus::Kind::SymbolicLink},
        {"file", FileStatus::Listing::NotFolder, FileStatus::Kind::Regular},
        {"missing", FileStatus::Listing::Missing, FileStatus::Kind::Regular},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileStatus::Status status;
        std::vector<FileStatus::Entry> entries;
        std::string error;
        EXPECT_EQ(FileStatus::listFolder(dir.filePath(c.name).toStdString(), all, 16, status, entries, error), c.listing);
        // For a missing path the kind is not compared; the Regular in that row only fills the
        // field.
        if (c.listing == FileStatus::Listing::NotFolder)
            EXPECT_EQ(status.kind, c.kind);
        EXPECT_TRUE(entries.empty());
    }
}

} // namespace
