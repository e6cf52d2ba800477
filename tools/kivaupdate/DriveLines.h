// What kivaupdate prints while several drives are updated at once: on a terminal one line per
// drive, redrawn in place (serial, bar, percent, MB/s, time left, then its outcome); otherwise
// plain lines, each starting with the drive's name. Safe to call from the workers' threads.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <mutex>
#include <vector>

class DriveLines
{
public:
    DriveLines(std::FILE* out, bool terminal, const QStringList& names, unsigned long long totalBytes);

    void progress(int drive, int percent);
    void message(int drive, const QString& text);
    // The drive's last line: its outcome.
    void finish(int drive, const QString& outcome);

private:
    struct Line
    {
        QString name;
        int percent = 0;
        bool writing = false; // the rate counts from the first progress, not from the ejection
        QElapsedTimer timer;
        QString outcome;
        QString lastShown; // plain output: the last text printed, less its percent
        int lastTenth = -1;
    };

    // Under mMutex.
    void redraw(bool force);
    QString text(const Line& line) const;
    void put(const QString& text);

    std::FILE* mOut;
    bool mTerminal;
    unsigned long long mTotal;
    std::mutex mMutex;
    std::vector<Line> mLines;
    QElapsedTimer mSinceDrawn;
    bool mDrawn = false;
};
