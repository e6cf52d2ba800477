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

QString timeLeft(cKIVAThread::Phase phase, int percent, qint64 phaseElapsedMs)
{
    const int writeShare = 100 - cKIVAThread::kVerifyShare;
    const bool writing = phase == cKIVAThread::Phase::Writing;
    // How far the phase has got, in hundredths.
    const int done = writing ? percent * 100 / writeShare : (percent - writeShare) * 100 / cKIVAThread::kVerifyShare;
    if (done < kFirstEstimatePercent || done >= 100 || phaseElapsedMs < kFirstEstimateMs)
        return {};
    const qint64 phaseMs = phaseElapsedMs * 100 / done;
    const qint64 leftMs = phaseMs - phaseElapsedMs + (writing ? phaseMs : 0);
    // Rounded up: "0 s left" would be a promise the last piece may not keep.
    const qint64 seconds = (leftMs + 999) / 1000;
    if (seconds < 60)
        return tr("%1 s left").arg(seconds);
    return tr("about %1 min left").arg((seconds + 59) / 60);
}

} // namespace StatusLine
