#include "StatusLine.h"

#include <gtest/gtest.h>

namespace {

using Phase = cKIVAThread::Phase;

TEST(StatusLine, NamesThePhaseWithTheWholeUpdatesShare)
{
    EXPECT_EQ(StatusLine::phaseText(Phase::Writing, 29), "Writing: 29%");
    EXPECT_EQ(StatusLine::phaseText(Phase::Checking, 92), "Checking what was written: 92%");
}

TEST(StatusLine, TimeLeftOnceItCanBeTold)
{
    const struct {
        int percent;
        qint64 elapsedMs;
        const char* left;
    } cases[] = {
        {0, 60000, ""},             // nothing done yet
        {50, 1999, ""},             // too soon to tell
        {50, 2000, "2 s left"},
        {10, 5000, "45 s left"},
        {1, 2000, "about 4 min left"}, // 198 s
        {20, 15000, "about 1 min left"}, // 60 s
        {25, 20001, "about 2 min left"}, // just over 60 s
        {99, 99000, "1 s left"},
        {98, 98001, "3 s left"},   // 2.00002 s, rounded up
        {100, 50000, ""},           // done
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusLine::timeLeft(c.percent, c.elapsedMs).toStdString(), c.left) << c.percent << "% " << c.elapsedMs;
}

} // namespace
