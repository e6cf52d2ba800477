// A window onto another device: a range of its blocks (block mode) or of its bytes (byte mode).
#pragma once

#include "BaseIODevice.h"

namespace TavexIODevice {

// The window shares ownership of its parent and keeps it open, once, while the window is open.
// In block mode the window's blocks are the parent's blocks from first on, with the parent's block
// size; in byte mode the window is count bytes from parent byte first, with a block size of 1.
// A transfer starting outside the window or on a closed window fails without touching *done; one
// running past the window's end is cut to it. The window is not checked against the parent's size:
// the parent's own checks apply to each transfer.
class ChunkIODevice : public BaseIODevice
{
public:
    ChunkIODevice(const SmartPtr<BaseIODevice>& parent, unsigned long long first,
                  unsigned long long count, bool blockMode);
    ~ChunkIODevice() override;

    bool openDevice() override;
    bool closeDevice() override;

    bool readBlocks(unsigned long long block, unsigned int count, void* buffer,
                    unsigned int* done) override;
    bool writeBlocks(unsigned long long block, unsigned int count, const void* buffer,
                     unsigned int* done) override;

    bool readBytes(unsigned long long offset, unsigned int length, void* buffer,
                   unsigned int* done) override;
    bool writeBytes(unsigned long long offset, unsigned int length, const void* buffer,
                    unsigned int* done) override;

protected:
    SmartPtr<BaseIODevice> mParent;
    unsigned long long mFirst;
    unsigned long long mCount;
    bool mBlockMode;

private:
    // True when the window is open and start lies inside it; cuts length to the window's end.
    bool clampToWindow(unsigned long long start, unsigned int& length) const;
};

} // namespace TavexIODevice
