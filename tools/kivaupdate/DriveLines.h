// What kivaupdate prints while several drives are updated at once: on a terminal one line per
// drive, redrawn in place (serial, bar, percent, MB/s, time left, then its outcome), each cut to
// the terminal's width, anything else printed meanwhile going above them; otherwise plain lines,
// each starting with the drive's name. Safe to call from the workers' threads.
#pragma once

#include "cKIVAThread.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

class DriveLines
{
public:
    // The terminal's width in columns, asked again when it may have changed (0: unknown).
    using Columns = std::function<int()>;

    // On a terminal, the announcements of ejected volumes go above the lines while they exist.
    // verify: whether what was written is read back; startingNow: how many drives, the first ones,
    // begin at once (-1: all), the others waiting for started().
    DriveLines(std::FILE* out, bool terminal, const QStringList& names, unsigned long long totalBytes,
               Columns columns = {}, bool verify = true, int startingNow = -1);
    ~DriveLines();
    DriveLines(const DriveLines&) = delete;
    DriveLines& operator=(const DriveLines&) = delete;

    // The drive's turn came.
    void started(int drive);
    // The phase the drive's update enters; its rate counts from here.
    void phase(int drive, cKIVAThread::Phase phase);
    void progress(int drive, int percent);
    void message(int drive, const QString& text);
    // The drive's last line: its outcome.
    void finish(int drive, const QString& outcome);
    // A line printed on stream (standard output or standard error): on a terminal above the
    // drives' lines, which are drawn again below it.
    void above(std::FILE* stream, const QString& text);

private:
    enum class Stage { Waiting, Starting, Writing, Checking };
    struct Line
    {
        QString name;
        int percent = 0;
        Stage stage = Stage::Starting;
        QElapsedTimer timer; // since the phase began: its rate counts from there
        QString outcome;
        QString lastShown; // plain output: the last text printed, less its percent
        int lastTenth = -1;
    };

    // Under mMutex.
    void redraw(bool force);
    QString text(const Line& line) const;
    QString fitted(const QString& text) const;
    int drawnRows();
    void put(const QString& text);

    std::FILE* mOut;
    bool mTerminal;
    unsigned long long mTotal;
    bool mVerify;
    Columns mColumns;
    int mWidth = 0;
    std::mutex mMutex;
    std::vector<Line> mLines;
    std::vector<int> mDrawnLengths; // of the lines on the screen, to count the rows they take
    QElapsedTimer mSinceDrawn;
};
