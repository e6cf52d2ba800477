// Updates several drives at the same time from one package. Each drive gets its own worker, and
// with it everything an update of one drive has: its claim, ejection, vendor access, write,
// read-back, cartridge switch, record and outcome. The image is decoded once per pass and its
// chunks handed to every drive of the pass; one drive failing ends only that drive's update.
#pragma once

#include "ChunkFanout.h"
#include "DriveInfo.h"
#include "UpdateOutcome.h"
#include "cKIVAThread.h"

#include <QList>
#include <QString>

#include <functional>
#include <vector>

class cKIVAThread;
class cQPackage;

class ParallelUpdate
{
public:
    struct Drive
    {
        TavexScsiLib::spDriveInfo drive;
        bool serialShared = false;
    };
    struct Result
    {
        int result = 0; // the worker's result code
        UpdateOutcome outcome;
    };

    // `package` is open from its checked private copy (cQPackage::OpenCopy) and its image was
    // checked whole; each worker opens that copy again for itself.
    explicit ParallelUpdate(cQPackage& package);
    ~ParallelUpdate();

    void setVerify(bool verify) { mVerify = verify; }
    void setRecord(bool record) { mRecord = record; }
    // Decoded chunks kept for the drives of a pass (ChunkFanout::kDefaultWindow: 32 MiB); a drive
    // this far behind the fastest and really slower goes on with a decoding pass of its own.
    void setWindow(int chunks) { mWindow = chunks; }
    // Called on the workers' threads; `drive` is the index into run()'s list.
    std::function<void(int drive, int percent)> onProgress;
    std::function<void(int drive, const QString& text)> onMessage;
    std::function<void(int drive, cKIVAThread::Phase phase)> onPhase;
    // Called on the calling thread as each drive's update begins (with --jobs, when its turn comes).
    std::function<void(int drive)> onStarted;
    // Called on the calling thread as each drive's update ends.
    std::function<void(int drive, const Result& result)> onFinished;

    // Updates the drives, at most `jobs` at once (0: all), each group of them from one decoding
    // pass; returns when every drive's update has ended, running the caller's event loop
    // meanwhile. The results come in the drives' order.
    std::vector<Result> run(const QList<Drive>& drives, int jobs);
    // From the calling thread (a timer, say): stops the updates under way after the chunk being
    // written, and leaves the drives not yet started untouched.
    void requestStop();

private:
    void runPass(const QList<Drive>& drives, int first, int count, std::vector<Result>& results);

    cQPackage& mPackage;
    bool mVerify = true;
    bool mRecord = true;
    int mWindow = ChunkFanout::kDefaultWindow;
    bool mStopRequested = false;
    std::vector<cKIVAThread*> mRunning;
};
