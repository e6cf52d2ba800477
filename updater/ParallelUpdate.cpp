/*
 * Splits the drives into passes and gives each drive of a pass a worker thread, all of them fed by
 * one fanout over a single decoding stream. run() walks the list; runPass() builds the workers,
 * starts them and sits in a local event loop until the last finished signal has been handled.
 * Results are stored by the drive's place in run()'s list, whatever order the workers end in.
 * Progress, message and phase callbacks run directly on the emitting thread, while onStarted and
 * onFinished run on the caller's.
 */
#include "ParallelUpdate.h"

#include "ChunkFanout.h"
#include "UpdaterPackage.h"
#include "cKIVAThread.h"

#include "cQCompressedStream.h"
#include "cQPackage.h"

#include <QEventLoop>
#include <QObject>
#include <QScopeGuard>

#include <algorithm>
#include <memory>
#include <optional>

ParallelUpdate::ParallelUpdate(cQPackage& package) : mPackage(package) {}

ParallelUpdate::~ParallelUpdate() = default;

std::vector<ParallelUpdate::Result> ParallelUpdate::run(const QList<Drive>& drives, int jobs)
{
    std::vector<Result> results(static_cast<std::size_t>(drives.size()));
    // With 5 drives and jobs 2 the passes take drives 0-1, 2-3 and 4, the last one with min(2, 5 -
    // 4) = 1 drive. With jobs 0 one pass takes them all; an empty list never enters the loop, so
    // its step of 0 does not matter.
    const int perPass = jobs > 0 ? jobs : static_cast<int>(drives.size());
    for (int first = 0; first < drives.size(); first += perPass)
        runPass(drives, first, std::min(perPass, static_cast<int>(drives.size()) - first), results);
    return results;
}

void ParallelUpdate::requestStop()
{
    // The flag stays set, so the workers of later passes are asked to stop before they start; the
    // loop reaches those of the current pass.
    mStopRequested = true;
    for (cKIVAThread* worker : mRunning)
        worker->RequestStop();
}

void ParallelUpdate::runPass(const QList<Drive>& drives, int first, int count, std::vector<Result>& results)
{
    cQCompressedStream stream;
    const bool streamOpen = mPackage.OpenFileStream(UpdaterPackage::kToolPartTag, stream);
    // Closed after the fanout, whose decoding threads read it, has gone.
    const auto closeStream = qScopeGuard([&] {
        if (streamOpen)
            stream.CloseStream(false);
    });
    std::optional<ChunkFanout> fanout;
    if (streamOpen)
        fanout.emplace(stream, count, mWindow);
    // The workers' own packages: each reads its image's size and, after a failed read-back, the
    // chunks it compares, without disturbing the pass's stream.
    std::vector<std::unique_ptr<cQPackage>> packages;
    // Declared after the fanout and the packages the workers refer to, so that the workers are
    // destroyed before them.
    std::vector<std::unique_ptr<cKIVAThread>> workers;
    QObject context;
    QEventLoop loop;
    int remaining = 0;
    const auto finish = [&](int drive, const Result& result) {
        results[static_cast<std::size_t>(drive)] = result;
        if (onFinished)
            onFinished(drive, result);
    };
    for (int i = 0; i < count; ++i) {
        // The fanout numbers its writers within the pass, while results and callbacks use the
        // place in the whole list: with first 4, writer 1 is drive 5.
        const int drive = first + i;
        auto package = std::make_unique<cQPackage>(UpdaterPackage::kTag, UpdaterPackage::kName);
        // Such a drive gets no thread and its result at once. The fanout was made for `count`
        // writers, so the place left empty is given up.
        if (!streamOpen || !package->OpenCopy(mPackage.Copy())) {
            if (fanout)
                fanout->leave(i);
            Result refused;
            refused.result = cKIVAThread::kNotEjected;
            refused.outcome.reason = UpdateOutcome::Reason::PackageDamaged;
            refused.outcome.detail = QStringLiteral("the checked copy of the package could not be opened again for this drive");
            finish(drive, refused);
            continue;
        }
        auto worker = std::make_unique<cKIVAThread>(nullptr, drives[drive].drive, *package);
        worker->SetVerify(mVerify);
        worker->SetRecord(mRecord);
        worker->SetSerialShared(drives[drive].serialShared);
        worker->SetSharedImage(&*fanout, i);
        QObject::connect(
            worker.get(), &cKIVAThread::signal_SetProgress, &context,
            [this, drive](int percent) {
                if (onProgress)
                    onProgress(drive, percent);
            },
            Qt::DirectConnection);
        QObject::connect(
            worker.get(), &cKIVAThread::signal_SetMessage, &context,
            [this, drive](const QString& text) {
                if (onMessage)
                    onMessage(drive, text);
            },
            Qt::DirectConnection);
        QObject::connect(
            worker.get(), &cKIVAThread::signal_SetPhase, &context,
            [this, drive](cKIVAThread::Phase phase) {
                if (onPhase)
                    onPhase(drive, phase);
            },
            Qt::DirectConnection);
        cKIVAThread* raw = worker.get();
        // The signal comes from the ending thread and is queued to this one through context;
        // wait() makes sure the thread is over before its result is read.
        QObject::connect(raw, &QThread::finished, &context, [&, raw, drive] {
            raw->wait();
            finish(drive, {raw->GetResult(), raw->GetOutcome()});
            if (--remaining == 0)
                loop.quit();
        });
        // A stop asked for before this pass leaves its drives untouched.
        if (mStopRequested)
            worker->RequestStop();
        packages.push_back(std::move(package));
        workers.push_back(std::move(worker));
    }
    // Set before a thread starts, and the finished handlers run only inside loop.exec(), so the
    // last of them cannot quit a loop that is not running yet.
    remaining = static_cast<int>(workers.size());
    // Filled before onStarted, so that a requestStop() made from that callback reaches these
    // workers too.
    for (const auto& worker : workers)
        mRunning.push_back(worker.get());
    if (onStarted) {
        for (int i = 0; i < count; ++i)
            onStarted(first + i);
    }
    for (const auto& worker : workers)
        worker->start();
    // With every drive refused nothing would ever quit the loop, so it is not entered.
    if (remaining > 0)
        loop.exec();
    // The workers are destroyed on return; requestStop() must not find their pointers afterwards.
    mRunning.clear();
}
