// Reading a record file: the whole file up to the limit, whatever its size next to the reading
// piece; nothing there; something there that is no file.
#include "RecordFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

namespace RecordFile = KivaPlatform::RecordFile;

TEST(RecordFile, ReadsUpToTheLimit)
{
    QTemporaryDir dir;
    // Whole lines are added until the size reaches 200000, so the content ends slightly above
    // that. Numbered lines make each stretch different, and a piece lost, repeated or out of place
    // would show in the comparison.
    std::string content;
    for (int i = 0; content.size() < 200000; ++i)
        content += "line " + std::to_string(i) + "\n";
    const std::string path = dir.filePath("history.jsonl").toStdString();
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content.data(), qint64(content.size()));
    file.close();

    // The limits lie above the file's size, exactly on it, and below it. A longer file is cut to
    // its first limit bytes and still reported as Read, not as an error.
    struct Case
    {
        std::size_t limit;
        std::size_t expected;
    } cases[] = {{1 << 20, content.size()}, {content.size(), content.size()}, {100000, 100000}, {10, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        std::string data, error;
        ASSERT_EQ(RecordFile::read(path, c.limit, data, error), RecordFile::ReadStatus::Read) << error;
        EXPECT_EQ(data, content.substr(0, c.expected));
    }

    std::string data, error;
    // A missing file has its own status, so a caller can tell "no records yet" from a path that
    // holds something unreadable.
    EXPECT_EQ(RecordFile::read(dir.filePath("none").toStdString(), 100, data, error), RecordFile::ReadStatus::Missing);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    EXPECT_EQ(RecordFile::read(dir.filePath("folder").toStdString(), 100, data, error),
              RecordFile::ReadStatus::NotRegular);
    EXPECT_NE(error.find("folder"), std::string::npos) << error;
}

} // namespace
