// Progress of long work in a command-line program: one line redrawn in place on a terminal, plain
// lines (one per tenth of the way) when the output goes to a file or a pipe, so that logs hold no
// carriage returns. Both show the share done, the rate in MB/s and the time left.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTextStream>

namespace KivaTools {

class ToolProgress
{
public:
    // label names the work ("compressing ToolPart"); totalBytes its size. Shows nothing until
    // the first update, and nothing at all when not enabled.
    ToolProgress(QTextStream& out, bool terminal, QString label, unsigned long long totalBytes, bool enabled = true);
    ~ToolProgress();
    ToolProgress(const ToolProgress&) = delete;
    ToolProgress& operator=(const ToolProgress&) = delete;

    void update(unsigned long long doneBytes);
    // Ends the redrawn line; called by the destructor too.
    void finish();

    // The text of one report: "LABEL: [####------] 40%  12.5 MB/s  0:03 left" with a bar, or
    // "LABEL: 40% (12 of 30 MiB)  12.5 MB/s  0:03 left" without. No rate before time has passed.
    static QString line(const QString& label, unsigned long long done, unsigned long long total, qint64 elapsedMs,
                        bool bar);

private:
    QTextStream& mOut;
    bool mTerminal;
    bool mEnabled;
    QString mLabel;
    unsigned long long mTotal;
    QElapsedTimer mTimer;
    int mShown = -1; // last percentage drawn (terminal) or tenth written (plain)
    bool mLineOpen = false;
};

} // namespace KivaTools
