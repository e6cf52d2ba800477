// Reads the written image back from the hidden partition and compares it with the digest taken
// while writing; where the two differ, finds the first byte that reads back differently.
#pragma once

#include "ImageReports.h"
#include "UpdateOutcome.h"

#include <QByteArray>

#include <atomic>

class cQCompressedStream;

namespace TavexIODevice {
class BaseIODevice;
}

class ReadBack
{
public:
    // `stream` is the image's, read through already; outcome.total its size. The read-back fills
    // outcome (verified, reason, the mismatch's position) and stops after the piece being read
    // once `stop` is set.
    ReadBack(cQCompressedStream& stream, TavexIODevice::BaseIODevice& partition, UpdateOutcome& outcome,
             const std::atomic<bool>& stop, const ImageReports& reports);

    // Reads the image back, moving the progress from base up by scale. True when what the
    // partition holds has `digest`.
    bool Verify(const char* tag, int base, int scale, const QByteArray& digest);

private:
    void LocateMismatch();

    cQCompressedStream& mStream;
    TavexIODevice::BaseIODevice& mPartition;
    UpdateOutcome& mOutcome;
    const std::atomic<bool>& mStop;
    const ImageReports& mReports;
};
