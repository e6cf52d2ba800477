#include "DriveLines.h"

#include "ProgressReport.h"

namespace {

// A terminal is redrawn at most this often; the workers report every chunk.
constexpr qint64 kRedrawMs = 100;

} // namespace

DriveLines::DriveLines(std::FILE* out, bool terminal, const QStringList& names, unsigned long long totalBytes)
    : mOut(out), mTerminal(terminal), mTotal(totalBytes)
{
    int width = 0;
    for (const QString& name : names)
        width = qMax(width, int(name.size()));
    for (const QString& name : names) {
        Line line;
        line.name = ProgressReport::shown(name).leftJustified(width);
        line.timer.start();
        mLines.push_back(line);
    }
    std::lock_guard lock(mMutex);
    redraw(true);
}

void DriveLines::put(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), mOut);
    std::fflush(mOut);
}

QString DriveLines::text(const Line& line) const
{
    if (!line.outcome.isEmpty())
        return QStringLiteral("%1  %2").arg(line.name, line.outcome);
    if (!line.writing)
        return QStringLiteral("%1  starting").arg(line.name);
    return QStringLiteral("%1  %2").arg(line.name, ProgressReport::barLine(line.percent, mTotal, line.timer.elapsed()));
}

void DriveLines::redraw(bool force)
{
    if (!mTerminal)
        return;
    if (!force && mDrawn && mSinceDrawn.elapsed() < kRedrawMs)
        return;
    QString screen;
    if (mDrawn)
        screen += QStringLiteral("\x1b[%1A").arg(mLines.size()); // back to the first drive's line
    for (const Line& line : mLines)
        screen += QStringLiteral("\r%1\x1b[K\n").arg(text(line));
    put(screen);
    mDrawn = true;
    mSinceDrawn.start();
}

void DriveLines::progress(int drive, int percent)
{
    std::lock_guard lock(mMutex);
    Line& line = mLines.at(static_cast<std::size_t>(drive));
    if (!line.writing) {
        line.writing = true;
        line.timer.restart();
    }
    line.percent = percent;
    redraw(false);
}

void DriveLines::message(int drive, const QString& text)
{
    if (mTerminal)
        return;
    std::lock_guard lock(mMutex);
    Line& line = mLines.at(static_cast<std::size_t>(drive));
    // "Updating ToolPart (37%)": a line per tenth of the way is enough for a log; other texts
    // each once.
    const QString kind = text.section(QStringLiteral(" ("), 0, 0);
    const int tenth = line.percent / 10;
    if (kind == line.lastShown && tenth == line.lastTenth)
        return;
    line.lastShown = kind;
    line.lastTenth = tenth;
    put(QStringLiteral("%1: %2\n").arg(line.name.trimmed(), ProgressReport::shown(text)));
}

void DriveLines::finish(int drive, const QString& outcome)
{
    std::lock_guard lock(mMutex);
    Line& line = mLines.at(static_cast<std::size_t>(drive));
    line.outcome = ProgressReport::shown(outcome);
    if (mTerminal)
        redraw(true);
    else
        put(QStringLiteral("%1: %2\n").arg(line.name.trimmed(), outcome));
}
