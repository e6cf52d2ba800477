#include "ProgressReport.h"

#include "OutsideText.h"

#include <QStringList>
#include <QtGlobal>

namespace {

constexpr int kBarWidth = 30;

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

ProgressReport::ProgressReport(std::FILE* out, bool terminal, unsigned long long totalBytes)
    : mOut(out), mTerminal(terminal), mTotal(totalBytes)
{
}

QString ProgressReport::barLine(int percent, unsigned long long totalBytes, qint64 elapsedMs)
{
    percent = qBound(0, percent, 100);
    const int filled = percent * kBarWidth / 100;
    QString line = QStringLiteral("[%1%2] %3%")
                       .arg(QString(filled, QLatin1Char('#')), QString(kBarWidth - filled, QLatin1Char('-')))
                       .arg(percent, 3);
    const double done = static_cast<double>(totalBytes) * percent / 100.0;
    if (totalBytes > 0 && elapsedMs > 0 && done > 0) {
        const double bytesPerSecond = done * 1000.0 / static_cast<double>(elapsedMs);
        const qint64 left = static_cast<qint64>((static_cast<double>(totalBytes) - done) / bytesPerSecond + 0.5);
        line += QStringLiteral("  %1 MB/s  %2 left")
                    .arg(bytesPerSecond / 1e6, 0, 'f', 1)
                    .arg(duration(left));
    }
    return line;
}

QString ProgressReport::shown(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = TavexScsiLib::printable(line);
    return lines.join(QLatin1Char('\n'));
}

void ProgressReport::begin(const QString& driveText)
{
    mTimer.start();
    put(mOut, QStringLiteral("Updating %1\n").arg(shown(driveText)));
}

void ProgressReport::progress(int percent)
{
    const bool changed = percent != mPercent || !mBarDrawn;
    mPercent = percent;
    if (!mTerminal || !changed)
        return; // plain output follows the worker's status lines; the bar moves by whole percents
    if (!mBarDrawn) {
        // The rate counts from the start of the writing, not of the ejection.
        mBarDrawn = true;
        mTimer.restart();
    }
    // Clear to the end of the line: the text may have shrunk.
    put(mOut, QStringLiteral("\r%1\x1b[K").arg(barLine(percent, mTotal, mTimer.elapsed())));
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
    if (mBarDrawn)
        put(mOut, QStringLiteral("\n"));
    if (result == 0)
        put(mOut, QStringLiteral("Operation complete\n"));
    else if (reason.isEmpty())
        put(mOut, QStringLiteral("Operation failed: error %1\n").arg(result));
    else
        put(mOut, QStringLiteral("Operation failed: error %1 (%2)\n").arg(result).arg(shown(reason)));
    if (!partition.isEmpty())
        put(mOut, shown(partition) + QLatin1Char('\n'));
}
