// What kivaupdate prints while one drive is updated: a redrawn bar on a terminal, plain lines
// otherwise.
#pragma once

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

class ProgressReport
{
public:
    // totalBytes: the size of the image, for the rate and the time left (0 when unknown).
    ProgressReport(std::FILE* out, bool terminal, unsigned long long totalBytes);

    // Starts the drive's report with an open line, so that what ejection prints about each
    // volume lands after it.
    void begin(const QString& driveText);
    void progress(int percent);
    void message(const QString& text);
    // Ends the report with the outcome of the worker.
    void finish(int result);

    // One redrawn line of the terminal bar.
    static QString barLine(int percent, unsigned long long totalBytes, qint64 elapsedMs);

private:
    void closeLine();

    std::FILE* mOut;
    bool mTerminal;
    unsigned long long mTotal;
    QElapsedTimer mTimer;
    bool mLineOpen = false;
    bool mBarDrawn = false;
    int mPercent = 0;
    int mLastTenth = -1;
};
