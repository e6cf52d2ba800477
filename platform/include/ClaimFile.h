// A claim held as an exclusive lock on a file that stays in place. The kernel drops the lock when
// the holder's process ends, so no claim is ever left stale; the holder's pid is written into the
// file so that a refused claimant can say who holds it.
#pragma once

#include "DriveClaims.h"

#include <memory>
#include <string>

namespace KivaPlatform {

class ClaimFile
{
public:
    ~ClaimFile();
    ClaimFile(const ClaimFile&) = delete;
    ClaimFile& operator=(const ClaimFile&) = delete;

    // Takes the lock on path, creating the file (never following a symbolic link). Null with a
    // sentence in reason when another open file holds it, in this process or another.
    static std::unique_ptr<ClaimFile> take(const std::string& path, std::string& reason);

    // A file name for the drive's claim: its serial (else its device name) with every character
    // that could change the path replaced, and ".lock" appended.
    static std::string nameFor(const DriveKey& drive);

private:
    explicit ClaimFile(int fd) : mFd(fd) {}
    int mFd;
};

} // namespace KivaPlatform
