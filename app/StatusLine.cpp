#include "StatusLine.h"

#include <QCoreApplication>

namespace StatusLine {

namespace {

// Before this much time, or this share, a rate says little about the rest.
constexpr qint64 kFirstEstimateMs = 2000;
constexpr int kFirstEstimatePercent = 1;

QString tr(const char* text)
{
    return QCoreApplication::translate("cKIVAUpdater", text);
}

} // namespace

QString phaseText(cKIVAThread::Phase phase, int percent)
{
    switch (phase) {
    case cKIVAThread::Phase::Writing: return tr("Writing: %1%").arg(percent);
    case cKIVAThread::Phase::Checking: return tr("Checking what was written: %1%").arg(percent);
    }
    return {};
}

QString timeLeft(int percent, qint64 elapsedMs)
{
    if (percent < kFirstEstimatePercent || percent >= 100 || elapsedMs < kFirstEstimateMs)
        return {};
    // Rounded up: "0 s left" would be a promise the last piece may not keep.
    const qint64 seconds = (elapsedMs * (100 - percent) + percent * 1000 - 1) / (percent * 1000);
    if (seconds < 60)
        return tr("%1 s left").arg(seconds);
    return tr("about %1 min left").arg((seconds + 59) / 60);
}

} // namespace StatusLine
