#include "ProgressReport.h"

#include "OutsideText.h"
#include "VolumeAnnouncements.h"

#include <QStringList>
#include <QtGlobal>

namespace {

constexpr int kBarWidth = 30;
constexpr int kShortestBar = 10;

QString duration(qint64 seconds)
{
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void put(std::FILE* out, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), out);
    std::fflush(out);
}

} // namespace

ProgressReport::ProgressReport(std::FILE* out, bool terminal, unsigned long long totalBytes, bool verify,
                               std::function<int()> columns)
    : mOut(out), mTerminal(terminal), mTotal(totalBytes), mVerify(verify), mColumns(std::move(columns))
{
}

QString ProgressReport::barLine(Phase phase, int percent, bool verify, unsigned long long totalBytes,
                                qint64 phaseElapsedMs, int width)
{
    percent = qBound(0, percent, 100);
    const bool writing = phase == Phase::Writing;
    QString rest = QStringLiteral(" %1%  %2")
                       .arg(percent, 3)
                       .arg(writing ? QStringLiteral("writing") : QStringLiteral("checking what was written"));
    // The worker's percent runs through writing to writeEnd, then through the reading back.
    const double writeEnd = verify ? 100 - cKIVAThread::kVerifyShare : 100;
    const double share = writing ? percent / writeEnd : (percent - writeEnd) / (100 - writeEnd);
    const double total = static_cast<double>(totalBytes);
    const double done = total * qBound(0.0, share, 1.0);
    if (totalBytes > 0 && phaseElapsedMs > 0 && done > 0) {
        const double bytesPerSecond = done * 1000.0 / static_cast<double>(phaseElapsedMs);
        const double readBack = writing && verify ? total : 0;
        const qint64 left = static_cast<qint64>((total - done + readBack) / bytesPerSecond + 0.5);
        rest += QStringLiteral("  %1 MB/s  %2 left").arg(bytesPerSecond / 1e6, 0, 'f', 1).arg(duration(left));
    }
    // A narrow terminal gets a shorter bar, not a line that wraps.
    const int barWidth = width > 0 ? qBound(kShortestBar, width - 1 - 2 - int(rest.size()), kBarWidth) : kBarWidth;
    const int filled = percent * barWidth / 100;
    return QStringLiteral("[%1%2]").arg(QString(filled, QLatin1Char('#')), QString(barWidth - filled, QLatin1Char('-')))
        + rest;
}

QString ProgressReport::shown(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = TavexScsiLib::printable(line);
    return lines.join(QLatin1Char('\n'));
}

ProgressReport::~ProgressReport()
{
    if (mTerminal)
        TavexScsiLib::setVolumeAnnouncer({});
}

void ProgressReport::begin(const QString& driveText)
{
    mTimer.start();
    put(mOut, QStringLiteral("Updating %1\n").arg(shown(driveText)));
    if (!mTerminal)
        return;
    // The worker checks the package before it touches the drive; the volumes it ejects then take
    // lines of their own, above the bar.
    put(mOut, QStringLiteral("checking the package"));
    mLineShown = true;
    TavexScsiLib::setVolumeAnnouncer([this](const std::string& line) {
        put(mOut, QStringLiteral("\r%1\x1b[K\n").arg(QString::fromLocal8Bit(line.c_str())));
        mLineShown = false;
    });
}

void ProgressReport::phase(Phase phase)
{
    mPhase = phase;
    mPhaseKnown = true;
    mTimer.restart();
}

void ProgressReport::progress(int percent)
{
    const bool changed = percent != mPercent || !mBarDrawn;
    mPercent = percent;
    // Plain output follows the worker's status lines; the bar moves by whole percents, from the
    // writing on (the worker's first 0% comes before the package is checked).
    if (!mTerminal || !changed || !mPhaseKnown)
        return;
    mBarDrawn = true;
    mLineShown = true;
    // Clear to the end of the line: the text may have shrunk.
    const int width = mColumns ? mColumns() : 0;
    QString line = barLine(mPhase, percent, mVerify, mTotal, mTimer.elapsed(), width);
    if (width > 1 && line.size() >= width)
        line.truncate(width - 1);
    put(mOut, QStringLiteral("\r%1\x1b[K").arg(line));
}

void ProgressReport::message(const QString& text)
{
    // One line per tenth of the way, and the last one, is enough for a log.
    const int tenth = mPercent / 10;
    if (mTerminal || tenth == mLastTenth)
        return;
    mLastTenth = tenth;
    put(mOut, shown(text) + QLatin1Char('\n'));
}

void ProgressReport::finish(int result, const QString& reason, const QString& partition)
{
    if (mLineShown)
        put(mOut, mBarDrawn ? QStringLiteral("\n") : QStringLiteral("\r\x1b[K"));
    if (result == 0)
        put(mOut, QStringLiteral("Operation complete\n"));
    else if (reason.isEmpty())
        put(mOut, QStringLiteral("Operation failed: error %1\n").arg(result));
    else
        put(mOut, QStringLiteral("Operation failed: error %1 (%2)\n").arg(result).arg(shown(reason)));
    if (!partition.isEmpty())
        put(mOut, shown(partition) + QLatin1Char('\n'));
}
