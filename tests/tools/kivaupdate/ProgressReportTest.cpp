/*
 * Checks the progress display of an update in two ways: the text of a single terminal bar, and the
 * lines a whole report writes when its output is no terminal. The bar text comes from a static
 * call on percent, size and elapsed time, so a table can check it without a clock. The plain
 * report is driven from begin through progress and message to finish, into a temporary file that
 * is read back and compared as a whole.
 */
#include "ProgressReport.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(ProgressReport, BarShowsShareRateAndTimeLeft)
{
    // Rate and time left follow from percent and total: 25% of 100,000,000 bytes in 10 s is 2.5
    // MB/s, and the other 75,000,000 take 30 s. The 30-cell bar rounds down, so 25% fills 7 cells,
    // not 7.5. With no time elapsed there is no rate, and 130% is drawn and calculated as 100%.
    const struct {
        int percent;
        unsigned long long total;
        qint64 elapsedMs;
        const char* line;
    } cases[] = {
        {0, 10000000, 0, "[------------------------------]   0%"},
        {50, 10000000, 1000, "[###############---------------]  50%  5.0 MB/s  0:01 left"},
        {25, 100000000, 10000, "[#######-----------------------]  25%  2.5 MB/s  0:30 left"},
        {100, 4000000, 2000, "[##############################] 100%  2.0 MB/s  0:00 left"},
        {40, 0, 1000, "[############------------------]  40%"}, // size unknown: no rate
        {130, 1000, 10, "[##############################] 100%  0.1 MB/s  0:00 left"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgressReport::barLine(c.percent, c.total, c.elapsedMs), QString::fromLatin1(c.line)) << c.line;
}

TEST(ProgressReport, PlainLinesOnePerTenthAndTheOutcome)
{
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        ProgressReport report(file, false, 1000);
        report.begin("[0] - KIVA drive, serial 0123, 64.0 MiB");
        report.progress(0);
        // A message is printed only when its percent reaches a new tenth: 3 prints, 7 does not, 12
        // prints, 19 does not. Tenths that are jumped over, such as 30 and 40 between 20 and 58,
        // get no line of their own.
        for (int percent : {3, 7, 12, 19, 20, 58, 99, 100}) {
            report.progress(percent);
            report.message(QStringLiteral("Updating ToolPart (%1%)").arg(percent));
        }
        report.finish(-2, "write failed at vendor block 2348", "the tool partition is incomplete");
    }
    // A stream open for update must be repositioned between writing and reading; rewind does that
    // and goes back to the start.
    std::rewind(file);
    char buffer[1024] = {};
    const size_t length = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    EXPECT_EQ(QString::fromLatin1(buffer, qsizetype(length)),
              "Updating [0] - KIVA drive, serial 0123, 64.0 MiB\n"
              "Updating ToolPart (3%)\n"
              "Updating ToolPart (12%)\n"
              "Updating ToolPart (20%)\n"
              "Updating ToolPart (58%)\n"
              "Updating ToolPart (99%)\n"
              "Updating ToolPart (100%)\n"
              "Operation failed: error -2 (write failed at vendor block 2348)\n"
              "the tool partition is incomplete\n");
}

} // namespace
