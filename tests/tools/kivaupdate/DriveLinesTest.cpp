#include "DriveLines.h"
#include "WrittenText.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using KivaupdateTesting::written;

// Without a terminal every line names its drive: a status line per tenth of the way and each
// other text once, then the outcome.
TEST(DriveLines, PlainLinesNameTheirDrive)
{
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        DriveLines lines(file, false, {"KIVA1", "KIVA22"}, 1000);
        lines.message(1, "Ejecting volumes…");
        for (int percent : {0, 4, 12, 80}) {
            lines.progress(0, percent);
            lines.message(0, QStringLiteral("Updating ToolPart (%1%)").arg(percent));
        }
        lines.progress(0, 80);
        lines.message(0, "Verifying ToolPart (0%)");
        lines.finish(1, "the drive's volumes could not be ejected; the tool partition is untouched");
        lines.finish(0, "the tool partition is complete: 1000 bytes written and verified");
    }
    EXPECT_EQ(written(file), QString::fromUtf8("KIVA22: Ejecting volumes…\n"
                                               "KIVA1: Updating ToolPart (0%)\n"
                                               "KIVA1: Updating ToolPart (12%)\n"
                                               "KIVA1: Updating ToolPart (80%)\n"
                                               "KIVA1: Verifying ToolPart (0%)\n"
                                               "KIVA22: the drive's volumes could not be ejected; the tool partition "
                                               "is untouched\n"
                                               "KIVA1: the tool partition is complete: 1000 bytes written and verified\n"));
}

// On a terminal each drive keeps one line: drawn once, then redrawn in place from the first
// drive's line, the outcome replacing the bar.
TEST(DriveLines, TerminalLinesAreRedrawnInPlace)
{
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        DriveLines lines(file, true, {"KIVA1", "KIVA22"}, 0);
        lines.message(0, "Updating ToolPart (50%)"); // the bar says it on a terminal
        lines.finish(1, "interrupted");
    }
    EXPECT_EQ(written(file), "\rKIVA1   starting\x1b[K\n"
                             "\rKIVA22  starting\x1b[K\n"
                             "\x1b[2A"
                             "\rKIVA1   starting\x1b[K\n"
                             "\rKIVA22  interrupted\x1b[K\n");
}

// Under --jobs the drives whose turn has not come say so; a drive's line names its phase.
TEST(DriveLines, TerminalLinesNameTheWaitingAndThePhase)
{
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        DriveLines lines(file, true, {"KIVA1", "KIVA22"}, 0, {}, true, 1);
        lines.phase(0, cKIVAThread::Phase::Checking);
        lines.progress(0, 90);
        lines.started(1);
    }
    EXPECT_EQ(written(file), "\rKIVA1   starting\x1b[K\n"
                             "\rKIVA22  waiting\x1b[K\n"
                             "\x1b[2A"
                             "\rKIVA1   [###########################---]  90%  checking what was written\x1b[K\n"
                             "\rKIVA22  starting\x1b[K\n");
}

// On a terminal 20 columns wide a line is cut one column short of the width, and a text printed
// meanwhile goes where the lines began, once they were cleared; they are drawn again below it.
TEST(DriveLines, TerminalLinesFitAndLeaveRoomAbove)
{
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        DriveLines lines(file, true, {"KIVA1", "KIVA22"}, 0, [] { return 20; });
        lines.above(file, " will fseject volume mounted at /media/KIVA");
        lines.finish(0, "a long outcome that does not fit");
    }
    EXPECT_EQ(written(file), QString::fromUtf8("\rKIVA1   starting\x1b[K\n"
                                               "\rKIVA22  starting\x1b[K\n"
                                               "\x1b[2A\r\x1b[K\n\r\x1b[K\n\x1b[2A"
                                               " will fseject volume mounted at /media/KIVA\n"
                                               "\rKIVA1   starting\x1b[K\n"
                                               "\rKIVA22  starting\x1b[K\n"
                                               "\x1b[2A"
                                               "\rKIVA1   a long out…\x1b[K\n"
                                               "\rKIVA22  starting\x1b[K\n"));
}

} // namespace
