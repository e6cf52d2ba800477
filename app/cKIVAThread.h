// The worker thread that rewrites one drive's hidden tool partition from the package.
#pragma once

#include "BaseIODevice.h"
#include "DriveInfo.h"

#include <QString>
#include <QThread>

class cQPackage;
class cQCompressedStream;

class cKIVAThread : public QThread
{
    Q_OBJECT

public:
    // Result codes.
    static constexpr int kSuccess = 0;
    static constexpr int kNotEjected = -1;   // the drive's volumes stayed mounted; nothing written
    static constexpr int kWriteFailed = -2;  // the image could not be written

    // Borrows the package, which must stay open and untouched until the thread has finished.
    cKIVAThread(QObject* parent, const TavexScsiLib::spDriveInfo& drive, cQPackage& package);
    // Does not wait: delete the worker only after finished().
    ~cKIVAThread() override;

    // The result code; final once finished() has been delivered.
    int GetResult() const { return mResult; }

    // Writes the package entry named by tag onto the hidden partition, moving the progress from
    // its current value up by scale. True when written, or when the package has no such entry.
    bool UpdateKIVA(const char* tag, int scale);

    // A window device over the hidden partition, or an empty pointer when the vendor area cannot
    // be opened or its descriptor is unreadable, unsigned or inconsistent with the area.
    TavexSDK::SmartPtr<TavexIODevice::BaseIODevice> GetPartitionIODev();

    void SetMessage(const QString& message);
    void SetProgress(int progress);

signals:
    void signal_SetMessage(QString aMessageStr);
    void signal_SetProgress(int aPos);

protected:
    void run() override;

private:
    // Reads the whole stream once, before anything is written: every chunk must decode and the
    // chunks must add up to the stream's declared size. Leaves the stream at its first chunk.
    static bool VerifyStream(cQCompressedStream& stream);

    int mResult;
    TavexScsiLib::spDriveInfo mDrive;
    int mProgress;
    cQPackage* mPackage;
};
