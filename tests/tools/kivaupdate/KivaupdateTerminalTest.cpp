// kivaupdate on a terminal of a given width (a pseudo-terminal): what the screen shows at the end,
// the cursor movements played back as a terminal would.
#include "KivaupdateFixture.h"

#include <QDir>

#include <cerrno>
#include <string>
#include <vector>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace KivaupdateTesting {
namespace {

// The rows a terminal of `width` columns holds (its scroll-back included) once it was sent
// `output`: printable characters, carriage return, line feed, cursor up (ESC [ n A) and erase to
// the end of the line (ESC [ K). A character past the last column goes to the next row.
QStringList screen(const QByteArray& output, int width)
{
    std::vector<QString> rows(1);
    std::size_t row = 0;
    int column = 0;
    const QString text = QString::fromUtf8(output);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            ++row;
        } else if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            qsizetype end = i + 2;
            while (end < text.size() && !text[end].isLetter())
                ++end;
            const QString parameter = text.mid(i + 2, end - i - 2);
            const QChar command = end < text.size() ? text[end] : QChar();
            if (command == 'A')
                row -= std::min<std::size_t>(row, std::size_t(parameter.isEmpty() ? 1 : parameter.toInt()));
            else if (command == 'K' && row < rows.size())
                rows[row].truncate(column);
            i = end;
        } else {
            if (column >= width) {
                ++row;
                column = 0;
            }
            if (row >= rows.size())
                rows.resize(row + 1);
            QString& line = rows[row];
            if (line.size() < column)
                line += QString(column - line.size(), ' ');
            line = line.left(column) + c + line.mid(column + 1);
            ++column;
        }
        if (row >= rows.size())
            rows.resize(row + 1);
    }
    QStringList shown;
    for (const QString& line : rows)
        shown << line;
    while (!shown.isEmpty() && shown.back().isEmpty())
        shown.removeLast();
    return shown;
}

// Runs kivaupdate in `folder` on a pseudo-terminal of `width` columns, typing `reply` once it asks
// "[y/N]"; everything it printed, and its exit code in `code`.
QByteArray onTerminal(int width, const QString& folder, const QStringList& arguments, const QByteArray& reply = {},
                      int* code = nullptr)
{
    winsize size = {};
    size.ws_col = static_cast<unsigned short>(width);
    size.ws_row = 50;
    const std::string program = KIVAUPDATE_PATH;
    std::vector<std::string> words{program};
    for (const QString& argument : arguments)
        words.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string where = folder.toStdString();

    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child == 0) {
        if (chdir(where.c_str()) == 0)
            execv(program.c_str(), argv.data());
        _exit(127);
    }
    EXPECT_GT(child, 0);
    QByteArray output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, n);
            if (!reply.isEmpty() && output.endsWith("[y/N] ")) {
                EXPECT_EQ(write(master, reply.constData(), std::size_t(reply.size())), reply.size());
            }
        }
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // EIO once the child's side is closed
    }
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    if (code)
        *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

class KivaupdateOnTerminal : public KivaupdateTest, public ::testing::WithParamInterface<int>
{
};

// Six drives with mounted volumes, one of which fails with a long outcome: whatever the width,
// the screen ends with the announcements of the ejected volumes above exactly one row per drive,
// none wider than the terminal.
TEST_P(KivaupdateOnTerminal, DriveLinesStayInPlace)
{
    const int width = GetParam();
    KivaPlatform::Sim::SimDriveSetup setup = KivaTest::SimulatorFixture::snugPartition(2048);
    setup.mounted = true;
    mSim = std::make_unique<KivaTest::SimulatorFixture>(6, setup, [](SimDescription& d) {
        for (auto& drive : d.drives)
            drive.faults.writeRate = 4'000'000;
        d.drives[3].faults.writeErrorAt = 2048 + 1000;
    });
    package(UpdaterTest::stream(UpdaterTest::image(2048 * 512, 3)));
    const QByteArray output = onTerminal(width, mDir.path(), withSimulator({"--all", "--yes"}));
    const QStringList rows = screen(output, width);
    const QString all = rows.join('\n');

    const qsizetype first = rows.indexOf("Updating 6 drives at the same time");
    ASSERT_GE(first, 0) << all.toStdString();
    qsizetype row = first + 1;
    int announcements = 0;
    while (row < rows.size() && rows[row].startsWith(" will fseject volume mounted at ")) {
        ++announcements;
        ++row;
    }
    EXPECT_GE(announcements, 6) << all.toStdString();
    for (int drive = 1; drive <= 6; ++drive, ++row) {
        ASSERT_LT(row, rows.size()) << all.toStdString();
        EXPECT_TRUE(rows[row].startsWith(QStringLiteral("KIVA10000%1  ").arg(drive))) << all.toStdString();
        EXPECT_LT(rows[row].size(), width) << all.toStdString();
    }
    EXPECT_TRUE(rows[first + announcements + 4].contains("failed")) << all.toStdString();
    for (const QString& line : rows.mid(row))
        EXPECT_FALSE(line.contains(" will fseject") || line.contains("starting")) << all.toStdString();
}

// One drive: the ejected volumes' lines come above the bar, which ends on the last phase, within
// the width.
TEST_P(KivaupdateOnTerminal, OneDriveBarStaysOnItsLine)
{
    const int width = GetParam();
    drives(1, [](SimDescription& d) { d.drives[0].faults.writeRate = 4'000'000; });
    package(UpdaterTest::stream(UpdaterTest::image(2048 * 512, 3)));
    const QStringList rows = screen(onTerminal(width, mDir.path(), withSimulator({"--drive", "KIVA100001", "--yes"})),
                                    width);
    const QString all = rows.join('\n');
    qsizetype row = 0;
    while (row < rows.size() && !rows[row].startsWith("Updating [0]"))
        ++row;
    ASSERT_LT(++row, rows.size()) << all.toStdString();
    EXPECT_TRUE(rows[row].startsWith(" will fseject volume mounted at ")) << all.toStdString();
    while (row < rows.size() && rows[row].startsWith(" will fseject volume mounted at "))
        ++row;
    ASSERT_LT(row + 1, rows.size()) << all.toStdString();
    EXPECT_TRUE(rows[row].startsWith("[###") && rows[row].contains("100%  checking what was written"))
        << all.toStdString();
    EXPECT_LT(rows[row].size(), width) << all.toStdString();
    EXPECT_EQ(rows[row + 1], "Operation complete") << all.toStdString();
}

// The question for several drives names each on a line of its own, and the image's size; Ctrl-C
// at it says that nothing was changed.
TEST_P(KivaupdateOnTerminal, CtrlCAtTheQuestionChangesNothing)
{
    const int width = GetParam();
    drives(2);
    package(UpdaterTest::stream(UpdaterTest::image(2048 * 512, 3)));
    int code = 0;
    const QStringList rows =
        screen(onTerminal(width, mDir.path(), withSimulator({"--drive", "KIVA100001", "--drive", "KIVA100002"}),
                          "\x03", &code),
               width);
    EXPECT_EQ(code, 130);
    const QString all = rows.join('\n');
    EXPECT_TRUE(rows.contains("The tool partition of these 2 drives will be rewritten (a 1.0 MiB image):"))
        << all.toStdString();
    EXPECT_TRUE(rows.contains("Their volumes will be ejected. Rewrite them? [y/N] ^C")) << all.toStdString();
    EXPECT_TRUE(rows.contains("  [0] - KIVA drive, serial KIVA100001, 64.0 MiB")) << all.toStdString();
    EXPECT_TRUE(rows.contains("  [1] - KIVA drive, serial KIVA100002, 64.0 MiB")) << all.toStdString();
    EXPECT_TRUE(rows.contains("kivaupdate: interrupted at the question: nothing was changed")) << all.toStdString();
    EXPECT_EQ(partition(0), QByteArray(2048 * 512, '\0'));
    EXPECT_TRUE(volumesMounted(0));
}

INSTANTIATE_TEST_SUITE_P(Widths, KivaupdateOnTerminal, ::testing::Values(80, 120));

} // namespace
} // namespace KivaupdateTesting
