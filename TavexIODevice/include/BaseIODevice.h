// The abstract block device: block access by subclasses, byte access at any offset on top of it.
#pragma once

#include "smartpointer"
#include "statusobject.h"

namespace TavexIODevice {

using TavexSDK::SmartPtr;
using TavexSDK::statusObject;

// Where the block-device base reports broken invariants from.
inline constexpr const char* kBaseIODeviceSource = "TavexIODevice/source/BaseIODevice";
inline constexpr unsigned kOpenCountAssertionLine = 351;

// A device learns its geometry when it opens. Opens are counted: every openDevice() that returned
// true is matched by one closeDevice(), and the last close releases what the first open took.
// A device may be destroyed while open once; destroying it while open more often is fatal.
//
// Subclass contract:
// - openDevice(): a nested open only calls the base openDevice() and returns true; the first open
//   does the subclass's work, calls the base openDevice() and sets mNbBlocks and mBlockSize
//   (never 0); a failing first open leaves the device closed with an open count of 0.
// - closeDevice(): releases the subclass's resources only when getOpenCount() is 1, then returns
//   the base closeDevice().
// - readBlocks()/writeBlocks(): move whole blocks; on success *done (if given) receives the number
//   of blocks moved, never more than asked (a request running past the end is cut).
// - The destructor of a subclass with resources calls its own closeDevice() once.
class BaseIODevice
{
public:
    BaseIODevice();
    virtual ~BaseIODevice();

    BaseIODevice(const BaseIODevice&) = delete;
    BaseIODevice& operator=(const BaseIODevice&) = delete;

    // Always true for the base. Subclasses may fail a first open.
    virtual bool openDevice();
    // True while opens remain; false for the last close and for a device that was not open.
    virtual bool closeDevice();

    virtual bool readBlocks(unsigned long long block, unsigned int count, void* buffer,
                            unsigned int* done) = 0;
    virtual bool writeBlocks(unsigned long long block, unsigned int count, const void* buffer,
                             unsigned int* done) = 0;

    // Byte access; *done (if given) counts bytes and means something only when the call returned
    // true. A closed device moves nothing and returns false with *done set to 0.
    virtual bool readBytes(unsigned long long offset, unsigned int length, void* buffer,
                           unsigned int* done);
    virtual bool writeBytes(unsigned long long offset, unsigned int length, const void* buffer,
                            unsigned int* done);

    // Each stores 0 and returns false while the device is closed.
    virtual bool getNbBlocks(unsigned long long* count);
    virtual bool getBlockSize(unsigned int* size);
    virtual bool getSize(unsigned long long* size); // block count times block size, in bytes

    bool isOpened() const { return mOpened; }
    unsigned int getOpenCount() const { return mOpenCount; }

protected:
    // The byte engine: exactly one of readBuffer and writeBuffer is given. Partial first and last
    // blocks are read, patched and written back whole, so a write changes no byte outside the
    // range; whole blocks move in one block call straight from or to the caller's buffer. A read
    // whose whole-block part comes back short ends there and reports what it got.
    bool readOrWriteBytes(unsigned long long offset, unsigned int length, void* readBuffer,
                          const void* writeBuffer, unsigned int* done);

    unsigned long long mNbBlocks;
    unsigned int mBlockSize;

private:
    // Null while the device is closed; allocated on first need, kept until the last close.
    unsigned char* getOneBlockBuffer();

    bool mOpened;
    unsigned char* mOneBlockBuffer;
    unsigned int mOpenCount;
};

// Chunked operations on open devices; they move 64 KiB at a time and report progress to the
// status object when one is given. The pointers must not be empty.

// Zeroes length bytes from offset (a length of 0 means the whole device size). True when every
// chunk was written.
bool clearDevice(const SmartPtr<BaseIODevice>& device, unsigned long long offset,
                 unsigned long long length, statusObject& status);
bool clearDevice(const SmartPtr<BaseIODevice>& device, unsigned long long offset,
                 unsigned long long length);

// 0 when both devices hold the same bytes, 1 when they differ (in size or content), -1 when a
// size or a read failed.
int compareIODevice(const SmartPtr<BaseIODevice>& first, const SmartPtr<BaseIODevice>& second,
                    statusObject& status);
int compareIODevice(const SmartPtr<BaseIODevice>& first, const SmartPtr<BaseIODevice>& second);

// Copies the whole source onto the start of the destination, which must be at least as large.
// True when every chunk was copied.
bool copyIODevice(const SmartPtr<BaseIODevice>& destination, const SmartPtr<BaseIODevice>& source,
                  statusObject& status);
bool copyIODevice(const SmartPtr<BaseIODevice>& destination, const SmartPtr<BaseIODevice>& source);

} // namespace TavexIODevice
