#include "StatusLine.h"

#include <gtest/gtest.h>

namespace {

using Phase = cKIVAThread::Phase;

TEST(StatusLine, NamesThePhaseWithTheWholeUpdatesShare)
{
    EXPECT_EQ(StatusLine::phaseText(Phase::Writing, 29), "Writing: 29%");
    EXPECT_EQ(StatusLine::phaseText(Phase::Checking, 92), "Checking what was written: 92%");
}

// Each phase's time is reckoned from its own progress; while writing, the read-back that follows
// is reckoned to take as long as the writing.
TEST(StatusLine, TimeLeftOnceItCanBeTold)
{
    const struct {
        Phase phase;
        int percent; // the bar's: writing takes it to 80, reading back to 100
        qint64 phaseElapsedMs;
        const char* left;
    } cases[] = {
        {Phase::Writing, 0, 60000, ""},                 // nothing written yet
        {Phase::Writing, 40, 1999, ""},                 // too soon to tell
        {Phase::Writing, 40, 2000, "6 s left"},         // 2 s more writing, 4 s reading back
        {Phase::Writing, 8, 5000, "about 2 min left"},  // 45 s + 50 s
        {Phase::Writing, 1, 2000, "about 7 min left"},  // 198 s + 200 s
        {Phase::Checking, 80, 5000, ""},                // nothing read back yet
        {Phase::Checking, 90, 2000, "2 s left"},
        {Phase::Checking, 90, 2001, "3 s left"},        // 2.001 s, rounded up
        {Phase::Checking, 84, 3001, "13 s left"},
        {Phase::Checking, 86, 36000, "about 2 min left"}, // 84 s
        {Phase::Checking, 100, 9000, ""},               // done
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusLine::timeLeft(c.phase, c.percent, c.phaseElapsedMs).toStdString(), c.left)
            << int(c.phase) << " " << c.percent << "% " << c.phaseElapsedMs;
}

} // namespace
