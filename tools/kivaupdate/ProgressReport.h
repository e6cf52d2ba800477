// What kivaupdate prints while one drive is updated: a redrawn bar on a terminal, plain lines
// otherwise.
#pragma once

#include "cKIVAThread.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <functional>

class ProgressReport
{
public:
    using Phase = cKIVAThread::Phase;

    // totalBytes: the size of the image, for the rate and the time left (0 when unknown); verify:
    // whether what was written is read back.
    // columns: the terminal's width (0: unknown), asked at each redraw.
    ProgressReport(std::FILE* out, bool terminal, unsigned long long totalBytes, bool verify = true,
                   std::function<int()> columns = {});
    ~ProgressReport();
    ProgressReport(const ProgressReport&) = delete;
    ProgressReport& operator=(const ProgressReport&) = delete;

    // Starts the drive's report with a line naming it; what ejection prints about each volume
    // follows on lines of its own.
    void begin(const QString& driveText);
    // The phase the update enters; its rate counts from here.
    void phase(Phase phase);
    void progress(int percent);
    void message(const QString& text);
    // Ends the report with the worker's result code, the reason it failed (empty on success) and
    // what the tool partition holds now.
    void finish(int result, const QString& reason, const QString& partition);

    // One redrawn line of the terminal bar: the whole update's share done, the phase, that phase's
    // rate (over phaseElapsedMs) and the time left for the whole update, reading back (when
    // verify) estimated at the writing's rate until it begins.
    // Within width columns less one when width is not 0: the bar is shortened first.
    static QString barLine(Phase phase, int percent, bool verify, unsigned long long totalBytes,
                           qint64 phaseElapsedMs, int width = 0);
    // The text as a terminal may show it: its lines kept, every control character in them (an
    // escape sequence in a drive's serial, say) replaced.
    static QString shown(const QString& text);

private:
    std::FILE* mOut;
    bool mTerminal;
    unsigned long long mTotal;
    bool mVerify;
    std::function<int()> mColumns;
    Phase mPhase = Phase::Writing;
    bool mPhaseKnown = false;
    QElapsedTimer mTimer;
    bool mBarDrawn = false;
    bool mLineShown = false; // a terminal's last line holds the status, not a line of its own
    int mPercent = 0;
    int mLastTenth = -1;
};
