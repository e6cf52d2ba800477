// What one update did, beyond its result code: why it ended and what the drive's tool partition
// holds now. The worker fills it; the window and kivaupdate turn it into words.
#pragma once

#include <QString>

#include <cstdint>

struct UpdateOutcome
{
    enum class Reason {
        None,                // success
        NoDrive,             // the worker was given no drive
        Claimed,             // another process (or program) is updating or holding the drive
        NotEjected,          // the drive's volumes stayed mounted
        PackageDamaged,      // the image's stream cannot be opened or does not decode
        DriveNotReady,       // the drive answered NOT READY
        VendorAccessRefused, // the drive refused to open its vendor area
        NoDescriptor,        // no valid partition descriptor in the vendor area
        PartitionOverMap,    // the descriptor puts the partition over vendor blocks 0 and 1
        ImageTooLarge,       // the image does not fit the partition
        WriteFailed,         // a write was refused
        DriveGone,           // the drive stopped answering
        ReadBackFailed,      // reading the written image back was refused
        VerifyMismatch,      // the drive holds other bytes than were written
        Interrupted,         // stopped on request
        NotRecorded,         // the record of the update could not be written; nothing was touched
        SerialShared,        // another attached drive reports the same serial number
    };
    enum class PartitionState { Untouched, Incomplete, Complete };

    Reason reason = Reason::None;
    PartitionState state = PartitionState::Untouched;
    std::uint64_t written = 0;  // bytes of the image the drive took
    std::uint64_t total = 0;    // bytes of the image
    bool verified = false;      // read back and found identical
    bool hasPosition = false;   // whether position means something
    std::uint64_t position = 0; // the chunk (PackageDamaged), vendor block (WriteFailed,
                                // ReadBackFailed) or partition byte (VerifyMismatch) where it failed;
                                // the partition's first vendor block (PartitionOverMap)
    QString detail;             // the drive's answer or the platform's sentence, when known
    QString recordProblem;      // why the update could not be fully recorded, when it could not

    // One phrase on why the update ended ("write failed at vendor block 2348: CHECK CONDITION,
    // MEDIUM ERROR (asc 0x0C ascq 0x00)"); empty on success.
    QString reasonText() const;
    // One phrase on the partition ("the tool partition is incomplete: 65536 of 4194304 bytes
    // written").
    QString stateText() const;
    // A short word for scripts and the history ("write-failed", "interrupted", "success").
    QString reasonKey() const;
};
