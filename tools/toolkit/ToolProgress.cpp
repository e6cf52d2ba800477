/*
 * Formats and writes progress reports, with the time measured from construction. update() reduces
 * the byte count to a percentage or a tenth and writes only when that step changes, while finish()
 * closes a line left open on a terminal.
 */
#include "ToolProgress.h"

#include <QtGlobal>

#include <algorithm>

namespace KivaTools {
namespace {

constexpr int kBarWidth = 20;

QString duration(qint64 seconds)
{
    // 125 seconds give "2:05". Hours are not split off: 3725 seconds give "62:05".
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

int percentOf(unsigned long long done, unsigned long long total)
{
    if (total == 0)
        return 100;
    return static_cast<int>(std::min(done, total) * 100 / total);
}

} // namespace

ToolProgress::ToolProgress(QTextStream& out, bool terminal, QString label, unsigned long long totalBytes,
                           bool enabled)
    : mOut(out), mTerminal(terminal), mEnabled(enabled), mLabel(std::move(label)), mTotal(totalBytes)
{
    mTimer.start();
}

ToolProgress::~ToolProgress()
{
    // The destructor may still write, so the stream must outlive this object.
    finish();
}

QString ToolProgress::line(const QString& label, unsigned long long done, unsigned long long total,
                           qint64 elapsedMs, bool bar)
{
    // Without this limit, total - done below would wrap round to a huge number when more is done
    // than was announced.
    done = std::min(done, total);
    const int percent = percentOf(done, total);
    QString text = label + QStringLiteral(": ");
    if (bar) {
        // 47 percent gives 47 * 20 / 100 = 9 filled cells and 11 empty ones.
        const int filled = percent * kBarWidth / 100;
        text += QStringLiteral("[%1%2] %3%")
                    .arg(QString(filled, QLatin1Char('#')), QString(kBarWidth - filled, QLatin1Char('-')))
                    .arg(percent, 3);
    } else {
        text += QStringLiteral("%1% (%2 of %3 MiB)").arg(percent).arg(done >> 20).arg(total >> 20);
    }
    if (elapsedMs > 0 && done > 0) {
        const double bytesPerSecond = static_cast<double>(done) * 1000.0 / static_cast<double>(elapsedMs);
        // 10 MB of 30 MB done in 2000 ms is 5 MB/s, so 20 MB remain for 4 seconds; adding 0.5
        // rounds to the nearest second.
        const qint64 left = static_cast<qint64>(static_cast<double>(total - done) / bytesPerSecond + 0.5);
        text += QStringLiteral("  %1 MB/s  %2 left").arg(bytesPerSecond / 1e6, 0, 'f', 1).arg(duration(left));
    }
    return text;
}

void ToolProgress::update(unsigned long long doneBytes)
{
    if (!mEnabled)
        return;
    const int percent = percentOf(doneBytes, mTotal);
    if (mTerminal) {
        // mShown starts at -1, so the first update is drawn even at 0 percent.
        if (percent == mShown)
            return;
        mShown = percent;
        // Clear to the end of the line: the text may have shrunk.
        mOut << '\r' << line(mLabel, doneBytes, mTotal, mTimer.elapsed(), true) << "\x1b[K" << Qt::flush;
        mLineOpen = true;
        return;
    }
    const int tenth = percent / 10;
    if (tenth == mShown)
        return;
    mShown = tenth;
    mOut << line(mLabel, doneBytes, mTotal, mTimer.elapsed(), false) << '\n' << Qt::flush;
}

void ToolProgress::finish()
{
    if (mLineOpen)
        mOut << Qt::endl;
    // Cleared so that the destructor, after an explicit finish(), adds no second line end.
    mLineOpen = false;
}

} // namespace KivaTools
