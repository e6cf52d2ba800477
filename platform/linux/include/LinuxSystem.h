// The system calls of the Linux backend, gathered so that tests can answer them instead of the
// kernel. Every hook returns 0 (or a descriptor) on success and the negated errno on failure.
#pragma once

#include "DeviceNumber.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct sg_io_hdr;

namespace KivaPlatform {

struct FileSystemSize
{
    std::int64_t blockSize = 0; // the unit of the two counts
    std::int64_t totalBlocks = 0;
    std::int64_t freeBlocks = 0; // reserved blocks included
};

struct LinuxSystem
{
    // Opens a device node for reading and writing, without waiting for a medium.
    std::function<int(const std::string& path)> openDevice;
    // Opens a disk's node exclusively: while it stays open the kernel refuses other exclusive
    // openers (a mount, a partitioner), and -EBUSY says one holds the disk already.
    std::function<int(const std::string& path)> holdDisk;
    // Opens a device node for reading and writing without waiting and takes the exclusive lock on
    // it that claims a drive: whoever may not open the node cannot hold the lock, and the kernel
    // drops it with the descriptor. -EWOULDBLOCK while another holds it, with holder set to its
    // process (0 when the kernel does not say).
    std::function<int(const std::string& path, long& holder)> lockNode;
    std::function<int(int fd)> close;
    // The device number of an open character or block device node (-ENODEV for anything else).
    std::function<int(int fd, DeviceNumber& device)> deviceOfNode;
    // Hands one request to the SCSI layer (the SG_IO ioctl).
    std::function<int(int fd, sg_io_hdr& request)> sgIo;
    // The most one request may move on this node: asks the SCSI layer to reserve wanted bytes
    // for it and returns what it grants, which the device's queue limits bound.
    std::function<int(int fd, int wanted)> transferLimit;

    // The device number of the file system that holds a path.
    std::function<int(const std::string& path, DeviceNumber& device)> fileSystemDeviceOf;
    std::function<int(const std::string& path, FileSystemSize& size)> fileSystemSize;
    // Writes the file system mounted on the directory out to its device.
    std::function<int(const std::string& mountPoint)> syncFileSystem;
    std::function<int(const std::string& mountPoint)> unmount;

    // Starts argv[0] (looked up in PATH) with exactly these arguments, never through a shell.
    // With wait, returns the program's exit status (-EINTR when a signal ended it); without, 0
    // once it started. -errno when it could not be started.
    std::function<int(const std::vector<std::string>& argv, bool wait)> runProgram;

    // The calls of the running kernel.
    static std::shared_ptr<const LinuxSystem> real();
};

} // namespace KivaPlatform
