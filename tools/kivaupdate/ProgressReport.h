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

    // Starts the drive's report with a line naming it; what ejection prints about each volume
    // follows on lines of its own.
    void begin(const QString& driveText);
    void progress(int percent);
    void message(const QString& text);
    // Ends the report with the worker's result code, the reason it failed (empty on success) and
    // what the tool partition holds now.
    void finish(int result, const QString& reason, const QString& partition);

    // One redrawn line of the terminal bar.
    static QString barLine(int percent, unsigned long long totalBytes, qint64 elapsedMs);
    // The text as a terminal may show it: its lines kept, every control character in them (an
    // escape sequence in a drive's serial, say) replaced.
    static QString shown(const QString& text);

private:
    std::FILE* mOut;
    bool mTerminal;
    unsigned long long mTotal;
    QElapsedTimer mTimer;
    bool mBarDrawn = false;
    int mPercent = 0;
    int mLastTenth = -1;
};
