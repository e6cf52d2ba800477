#include "ProgressReport.h"
#include "WrittenText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace {

// The bar shows the whole update's share; the rate is the phase's own bytes over the phase's
// time, and the time left counts the reading back (at the writing's rate while it has not begun).
TEST(ProgressReport, BarShowsShareThePhaseItsRateAndTimeLeft)
{
    using Phase = ProgressReport::Phase;
    const struct {
        Phase phase;
        int percent;
        bool verify;
        unsigned long long total;
        qint64 phaseMs;
        const char* line;
    } cases[] = {
        {Phase::Writing, 0, true, 10000000, 0, "[------------------------------]   0%  writing"},
        // Half of the image written in a second, the reading back to come.
        {Phase::Writing, 40, true, 10000000, 1000, "[############------------------]  40%  writing  5.0 MB/s  0:03 left"},
        {Phase::Writing, 50, false, 10000000, 1000, "[###############---------------]  50%  writing  5.0 MB/s  0:01 left"},
        {Phase::Writing, 80, true, 10000000, 1000,
         "[########################------]  80%  writing  10.0 MB/s  0:01 left"},
        // Half of it read back in a second: only the rest of the reading is left.
        {Phase::Checking, 90, true, 10000000, 1000,
         "[###########################---]  90%  checking what was written  5.0 MB/s  0:01 left"},
        {Phase::Checking, 80, true, 10000000, 1000, "[########################------]  80%  checking what was written"},
        {Phase::Writing, 40, true, 0, 1000, "[############------------------]  40%  writing"}, // size unknown: no rate
        {Phase::Checking, 130, true, 1000, 10,
         "[##############################] 100%  checking what was written  0.1 MB/s  0:00 left"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgressReport::barLine(c.phase, c.percent, c.verify, c.total, c.phaseMs), QString::fromLatin1(c.line))
            << c.line;
}

// Within a width the bar is shortened, down to ten columns, before anything else is.
TEST(ProgressReport, BarShortensToFitAWidth)
{
    using Phase = ProgressReport::Phase;
    const QString rest = QStringLiteral("  90%  checking what was written  5.0 MB/s  0:01 left");
    EXPECT_EQ(ProgressReport::barLine(Phase::Checking, 90, true, 10000000, 1000, 80),
              QStringLiteral("[#####################---]") + rest); // 79 columns
    EXPECT_EQ(ProgressReport::barLine(Phase::Checking, 90, true, 10000000, 1000, 40),
              QStringLiteral("[#########-]") + rest);
    EXPECT_EQ(ProgressReport::barLine(Phase::Checking, 90, true, 10000000, 1000, 200),
              QStringLiteral("[###########################---]") + rest);
}

// On a terminal the report says the package is being checked until the writing begins, then
// draws the bar of each phase in place.
// What a report of totalBytes prints (to a terminal or not) while steps drive it.
QString printed(bool terminal, unsigned long long totalBytes, const std::function<void(ProgressReport&)>& steps)
{
    std::FILE* file = std::tmpfile();
    if (!file)
        return QStringLiteral("no temporary file");
    {
        ProgressReport report(file, terminal, totalBytes);
        steps(report);
    }
    return KivaupdateTesting::written(file);
}

TEST(ProgressReport, TerminalNamesThePhases)
{
    const QString shown = printed(true, 0, [](ProgressReport& report) {
        report.begin("[0] - KIVA drive, serial 0123");
        report.progress(0); // the worker's start, before it checks the package
        report.phase(ProgressReport::Phase::Writing);
        report.progress(40);
        report.phase(ProgressReport::Phase::Checking);
        report.progress(90);
        report.finish(0, {}, {});
    });
    EXPECT_EQ(shown,
              "Updating [0] - KIVA drive, serial 0123\n"
              "checking the package"
              "\r[############------------------]  40%  writing\x1b[K"
              "\r[###########################---]  90%  checking what was written\x1b[K\n"
              "Operation complete\n");
}

TEST(ProgressReport, PlainLinesOnePerTenthAndTheOutcome)
{
    const QString shown = printed(false, 1000, [](ProgressReport& report) {
        report.begin("[0] - KIVA drive, serial 0123, 64.0 MiB");
        report.progress(0);
        for (int percent : {3, 7, 12, 19, 20, 58, 99, 100}) {
            report.progress(percent);
            report.message(QStringLiteral("Updating ToolPart (%1%)").arg(percent));
        }
        report.finish(-2, "write failed at vendor block 2348", "the tool partition is incomplete");
    });
    EXPECT_EQ(shown,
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
