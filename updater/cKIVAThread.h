// The worker thread that rewrites one drive's hidden tool partition from the package.
#pragma once

#include "BaseIODevice.h"
#include "DriveInfo.h"
#include "UpdateOutcome.h"

#include <QString>
#include <QThread>

#include <atomic>

class ChunkFanout;
class cQPackage;
class cQCompressedStream;

namespace KivaPlatform {
class DriveClaim;
}
namespace TavexScsiLib {
class ScsiTavexVendor;
}

class cKIVAThread : public QThread
{
    Q_OBJECT

public:
    // Result codes.
    static constexpr int kSuccess = 0;
    static constexpr int kNotEjected = -1;   // the drive was not free (volumes mounted, or claimed
                                             // elsewhere); nothing written
    static constexpr int kWriteFailed = -2;  // the image could not be written

    // The stages of writing the image, each announced before its first progress. Reading the
    // image back (Checking) takes this share of the progress scale.
    enum class Phase { Writing, Checking };
    Q_ENUM(Phase)
    static constexpr int kVerifyShare = 20;

    // Borrows the package, which must stay open and untouched until the thread has finished.
    cKIVAThread(QObject* parent, const TavexScsiLib::spDriveInfo& drive, cQPackage& package);
    // Does not wait: delete the worker only after finished().
    ~cKIVAThread() override;

    // The result code; final once finished() has been delivered.
    int GetResult() const { return mResult; }
    // Why the update ended and what the partition holds; final once finished() has been delivered.
    const UpdateOutcome& GetOutcome() const { return mOutcome; }

    // Whether the written image is read back and compared (on unless switched off before start).
    void SetVerify(bool verify) { mVerify = verify; }
    // From any thread: stops the update after the chunk being written, as after a failed write.
    // A stop that arrives before the volumes are ejected ejects nothing.
    void RequestStop() { mStopRequested = true; }
    // Whether the update is recorded (on unless switched off before start): a mark from before
    // the drive is touched until the update succeeds, and a line of history. An update that cannot
    // write its mark does not start.
    void SetRecord(bool record) { mRecord = record; }
    // Set before start when another attached drive reports the same serial number: their records
    // and claims could not be told apart, so the update is refused.
    void SetSerialShared(bool shared) { mSerialShared = shared; }
    // Set before start when several drives are written from one pass over the image: the worker
    // writes the chunks `fanout` hands to `writer`, and leaves the fanout however it ends. The
    // caller has checked the whole stream before any drive was touched, so the worker does not
    // check it again. Its own package (opened on the same file) sizes the image, finds where a
    // read-back differs, and gives the rest of the chunks when the drive falls too far behind
    // the others and is detached from the pass.
    void SetSharedImage(ChunkFanout* fanout, int writer)
    {
        mFanout = fanout;
        mFanoutWriter = writer;
    }

    // Writes the package entry named by tag onto the hidden partition, moving the progress from
    // its current value up by scale. True when written (and read back identical, when verifying),
    // or when the package has no such entry. While run() runs, what is written is the stream it
    // checked before the drive was touched; called on its own, it checks the stream first.
    bool UpdateKIVA(const char* tag, int scale);

    // A window device over the hidden partition, or an empty pointer when the vendor area cannot
    // be opened or its descriptor is unreadable, unsigned or inconsistent with the area.
    TavexSDK::SmartPtr<TavexIODevice::BaseIODevice> GetPartitionIODev();

    void SetMessage(const QString& message);
    void SetProgress(int progress);

signals:
    void signal_SetMessage(QString aMessageStr);
    void signal_SetProgress(int aPos);
    void signal_SetPhase(cKIVAThread::Phase phase);

protected:
    void run() override;

private:
    void RunUpdate();
    // Opens the entry's stream and reads it once through, before anything is written: every chunk
    // must decode and the chunks must add up to the declared size. Leaves the stream at its first
    // chunk; false, with the reason recorded and the stream closed, when it cannot be trusted or a
    // stop was asked for while it was read (looked at before each chunk).
    bool OpenCheckedStream(const char* tag, cQCompressedStream& stream);
    // Writes a checked stream onto the partition, then reads it back when verifying.
    bool WriteImage(cQCompressedStream& stream, const char* tag, int scale);
    bool WriteChunks(cQCompressedStream& stream, TavexIODevice::BaseIODevice& partition, const char* tag,
                     int base, int scale, QByteArray& digest);
    bool VerifyImage(cQCompressedStream& stream, TavexIODevice::BaseIODevice& partition, const char* tag,
                     int base, int scale, const QByteArray& digest);
    // Records why the vendor area failed, from the last answer of the drive.
    void NoteDriveFailure(UpdateOutcome::Reason refusal);
    // Marks the drive as being updated; false, with the reason recorded, when it cannot.
    bool MarkStarted();
    // True, with the reason recorded, when the descriptor can be read without changing the drive
    // and puts the partition over the drive's map.
    bool PartitionOverMapBeforeEjection();
    void RecordHistory(const QDateTime& started, qint64 durationMs);
    QString DriveName() const;

    int mResult;
    TavexScsiLib::spDriveInfo mDrive;
    int mProgress;
    cQPackage* mPackage;

    UpdateOutcome mOutcome;
    bool mVerify = true;
    bool mRecord = true;
    bool mSerialShared = false;
    bool mMarkedBefore = false; // an earlier update of the drive did not finish
    std::atomic<bool> mStopRequested{false};
    ChunkFanout* mFanout = nullptr;
    int mFanoutWriter = 0;
    unsigned long long mPartitionFirst = 0; // the partition's first vendor block
    unsigned int mVendorBlockSize = 0;
    KivaPlatform::DriveClaim* mClaim = nullptr;           // held while run() runs
    cQCompressedStream* mCheckedStream = nullptr;         // while run() runs: the image it checked
    TavexSDK::SmartPtr<TavexScsiLib::ScsiTavexVendor> mVendor; // the partition device's commands
};
