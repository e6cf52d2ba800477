// The private copy of a package: read once, whole, and unchanged by what later happens to the
// original; nothing but a regular file is copied, and nothing blocks.
#include "PrivateCopy.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using KivaPlatform::PrivateCopy;

QByteArray readAll(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

TEST(PrivateCopy, HoldsTheBytesAsTheyWereReadWhateverHappensToTheOriginal)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("kivaupdate.cab");
    QByteArray original(3 * 1024 * 1024 + 17, '\0');
    for (int i = 0; i < original.size(); ++i)
        original[i] = char(i * 7 + i / 1000);
    ASSERT_TRUE(writeFile(path, original));

    QByteArray seen;
    std::string error;
    const auto copy = PrivateCopy::make(
        path.toStdString(), [&seen](const unsigned char* data, std::size_t size) {
            seen.append(reinterpret_cast<const char*>(data), qsizetype(size));
            return true;
        },
        error);
    ASSERT_TRUE(copy) << error;
    EXPECT_EQ(seen, original);
    EXPECT_EQ(copy->size(), static_cast<unsigned long long>(original.size()));
    EXPECT_FALSE(copy->where().empty());

    // Rewritten in place, then replaced by another file: the copy does not move.
    QFile inPlace(path);
    ASSERT_TRUE(inPlace.open(QIODevice::ReadWrite));
    inPlace.write(QByteArray(1024, 'X'));
    inPlace.close();
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(writeFile(path, "another file"));
    EXPECT_EQ(readAll(copy->path()), original);
    EXPECT_EQ(readAll(copy->path()), original) << "a second reader sees the same bytes";

    // Nobody but the process itself can reach it, and it cannot be written through its path.
    struct stat status {};
    ASSERT_EQ(::stat(copy->path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0400u);
    EXPECT_EQ(status.st_nlink, 0u) << "the copy has no name in any folder";
}

TEST(PrivateCopy, RefusesWhatIsNoRegularFileWithoutBlocking)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo.cab");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.cab"));
    struct Case
    {
        QString path;
        std::string error;
    };
    for (const Case& c : {Case{fifo, "not a regular file"}, Case{dir.filePath("folder.cab"), "not a regular file"},
                          Case{dir.filePath("missing.cab"), "No such file or directory"}}) {
        SCOPED_TRACE(c.path.toStdString());
        std::string error;
        EXPECT_FALSE(PrivateCopy::make(c.path.toStdString(), {}, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(PrivateCopy, AStopEndsTheCopyAtTheNextBlock)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("large.cab");
    ASSERT_TRUE(writeFile(path, QByteArray(5 * 1024 * 1024, 'k')));
    int blocks = 0;
    std::string error;
    EXPECT_FALSE(PrivateCopy::make(path.toStdString(), [&blocks](const unsigned char*, std::size_t) { return ++blocks < 2; },
                                   error));
    EXPECT_EQ(blocks, 2);
    EXPECT_EQ(error, "stopped before it was read whole");
}

TEST(PrivateCopy, CopiesAnEmptyFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("empty.cab");
    ASSERT_TRUE(writeFile(path, QByteArray()));
    std::string error;
    const auto copy = PrivateCopy::make(path.toStdString(), {}, error);
    ASSERT_TRUE(copy) << error;
    EXPECT_EQ(copy->size(), 0u);
    EXPECT_EQ(readAll(copy->path()), QByteArray());
}

} // namespace
