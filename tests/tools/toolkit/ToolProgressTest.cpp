/*
 * Checks the progress line of the tools, first as text computed from given numbers, then as output
 * written to a string. A ToolProgress object is told the total when it is made and the amount done
 * on each update. It prints separate lines for plain output and redraws one line for a terminal.
 * The output is examined once the object is gone, so that whatever its destructor writes counts
 * too.
 */
#include "ToolProgress.h"

#include <QString>
#include <QRegularExpression>
#include <QTextStream>

#include <gtest/gtest.h>

namespace {

using KivaTools::ToolProgress;

TEST(ToolProgress, LinesShowShareRateAndTimeLeft)
{
    // Rates use decimal megabytes but the counts are whole MiB rounded down: 25,000,000 bytes show
    // as 23 MiB. An amount past the total is cut to it before the rate is taken, so 9,000,000 of
    // 4,000,000 in 2 s gives 2.0 MB/s and not 4.5. A total of zero counts as finished.
    const struct {
        unsigned long long done, total;
        qint64 elapsedMs;
        bool bar;
        const char* line;
    } cases[] = {
        {0, 10000000, 0, true, "x: [--------------------]   0%"},
        {5000000, 10000000, 1000, true, "x: [##########----------]  50%  5.0 MB/s  0:01 left"},
        {25000000, 100000000, 10000, false, "x: 25% (23 of 95 MiB)  2.5 MB/s  0:30 left"},
        {4000000, 4000000, 2000, true, "x: [####################] 100%  2.0 MB/s  0:00 left"},
        {9000000, 4000000, 2000, false, "x: 100% (3 of 3 MiB)  2.0 MB/s  0:00 left"}, // done past the total
        {0, 0, 10, false, "x: 100% (0 of 0 MiB)"},                                      // nothing to do
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToolProgress::line("x", c.done, c.total, c.elapsedMs, c.bar), QString::fromLatin1(c.line)) << c.line;
}

TEST(ToolProgress, PlainLinesOnePerTenthWithoutCarriageReturns)
{
    QString text;
    QTextStream out(&text);
    {
        ToolProgress progress(out, false, QStringLiteral("copying"), 1000);
        // Steps of 25 are 2.5% each, so 41 updates must shrink to 11 lines.
        for (unsigned long long done = 0; done <= 1000; done += 25)
            progress.update(done);
    }
    EXPECT_FALSE(text.contains('\r'));
    EXPECT_EQ(text.count('\n'), 11) << text.toStdString(); // 0%, 10%, ... 100%
    EXPECT_TRUE(text.startsWith("copying: 0% (0 of 0 MiB)\n")) << text.toStdString();
    // The rate depends on how fast the test runs, so whatever follows the counts is left open.
    EXPECT_TRUE(text.contains(QRegularExpression("copying: 100% \\(0 of 0 MiB\\)[^\n]*\n$"))) << text.toStdString();
}

TEST(ToolProgress, TerminalRedrawsOneLineAndEndsIt)
{
    QString text;
    QTextStream out(&text);
    {
        ToolProgress progress(out, true, QStringLiteral("copying"), 100);
        // The repeated 1 causes no redraw, which leaves four: 0, 1, 50 and 100%.
        for (unsigned long long done : {0ull, 1ull, 1ull, 50ull, 100ull})
            progress.update(done);
    }
    EXPECT_EQ(text.count('\r'), 4) << "one redraw per new percentage";
    EXPECT_EQ(text.count('\n'), 1);
    // The escape sequence clears the rest of the line, so a shorter text leaves no remains of a
    // longer one.
    EXPECT_TRUE(text.endsWith("\x1b[K\n")) << text.toStdString();

    QString quiet;
    QTextStream quietOut(&quiet);
    {
        // The last argument turns the display off: even on a terminal nothing is written, not even
        // a closing newline.
        ToolProgress progress(quietOut, true, QStringLiteral("copying"), 100, false);
        progress.update(50);
    }
    EXPECT_TRUE(quiet.isEmpty());
}

} // namespace
