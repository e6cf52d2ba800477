/*
 * Implements the backend's system calls on the running kernel and gathers them in the table that
 * real() returns. The wrappers keep no state between calls and turn errno into a negative result
 * at once, before another call can overwrite it. Descriptors from openDevice, holdDisk and
 * lockNode belong to the caller, who gives them back through the close hook.
 */
#include "LinuxSystem.h"

#include "FileLock.h"

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <scsi/sg.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace KivaPlatform {
namespace calls {

// Splits the kernel's packed number, so that a node with major 8 and minor 17 becomes {8, 17}.
DeviceNumber numberOf(dev_t device)
{
    return {static_cast<std::uint32_t>(major(device)), static_cast<std::uint32_t>(minor(device))};
}

int openDevice(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

int holdDisk(const std::string& path)
{
    // O_EXCL without O_CREAT asks a block device for an exclusive open, for which reading is
    // enough. O_CLOEXEC keeps a program started by runProgram from inheriting the descriptor and
    // prolonging the hold.
    const int fd = ::open(path.c_str(), O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

int lockNode(const std::string& path, long& holder)
{
    holder = 0;
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int locked = FileLock::lockExclusive(fd);
    if (locked == 0)
        return fd;
    // The holder is looked up through the descriptor, so this must come before the close.
    if (locked == -EWOULDBLOCK)
        holder = FileLock::holder(fd);
    ::close(fd);
    return locked;
}

int closeDescriptor(int fd)
{
    return ::close(fd) == 0 ? 0 : -errno;
}

int deviceOfNode(int fd, DeviceNumber& device)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return -errno;
    if (!S_ISCHR(status.st_mode) && !S_ISBLK(status.st_mode))
        return -ENODEV;
    // st_rdev is the device the node stands for; st_dev would be the file system the node lies in.
    device = numberOf(status.st_rdev);
    return 0;
}

int sgIo(int fd, sg_io_hdr& request)
{
    // 0 means only that the request completed in the SCSI layer. The drive's status, sense data
    // and transport errors are in the request's header and must be checked there.
    return ::ioctl(fd, SG_IO, &request) == 0 ? 0 : -errno;
}

int transferLimit(int fd, int wanted)
{
    // A node that cannot change its reservation still reports the one it has.
    ::ioctl(fd, SG_SET_RESERVED_SIZE, &wanted);
    // The answer is what the node reports, not what was wanted: asking for 1048576 and being
    // granted 65536 returns 65536.
    int granted = 0;
    if (::ioctl(fd, SG_GET_RESERVED_SIZE, &granted) != 0)
        return -errno;
    return granted;
}

int fileSystemDeviceOf(const std::string& path, DeviceNumber& device)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return -errno;
    device = numberOf(status.st_dev);
    return 0;
}

int fileSystemSize(const std::string& path, FileSystemSize& size)
{
    struct statvfs status {};
    if (::statvfs(path.c_str(), &status) != 0)
        return -errno;
    // The block counts are in fragment units; the preferred I/O size may differ.
    size.blockSize = static_cast<std::int64_t>(status.f_frsize ? status.f_frsize : status.f_bsize);
    size.totalBlocks = static_cast<std::int64_t>(status.f_blocks);
    size.freeBlocks = static_cast<std::int64_t>(status.f_bfree);
    return 0;
}

int syncFileSystem(const std::string& mountPoint)
{
    const int fd = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    // The result is taken before the close, which could change errno.
    const int result = ::syncfs(fd) == 0 ? 0 : -errno;
    ::close(fd);
    return result;
}

int unmount(const std::string& mountPoint)
{
    // No lazy or forced flag is given, so a file system in use fails with -EBUSY and stays
    // mounted. UMOUNT_NOFOLLOW refuses to follow a symbolic link at the mount point.
    return ::umount2(mountPoint.c_str(), UMOUNT_NOFOLLOW) == 0 ? 0 : -errno;
}

int runProgram(const std::vector<std::string>& argv, bool wait)
{
    if (argv.empty())
        return -EINVAL;
    // The pointers borrow the strings in argv, which outlive the spawn call; the list must end
    // with a null pointer.
    std::vector<char*> arguments;
    for (const auto& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, arguments[0], nullptr, nullptr, arguments.data(), environ);
    // posix_spawnp returns the error number itself and does not report through errno.
    if (spawned != 0)
        return -spawned;
    if (!wait) {
        // Nobody waits for its outcome, but its exit is collected so it leaves no zombie.
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return 0;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -errno;
    }
    // A program that exits with 3 gives 3; one ended by a signal has no exit status and gives
    // -EINTR. Negative values thus stay apart from exit statuses, which are 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -EINTR;
}

} // namespace calls

// Each hook needs an assignment here: calling an empty std::function throws
// std::bad_function_call.
std::shared_ptr<const LinuxSystem> LinuxSystem::real()
{
    auto system = std::make_shared<LinuxSystem>();
    system->openDevice = calls::openDevice;
    system->holdDisk = calls::holdDisk;
    system->lockNode = calls::lockNode;
    system->close = calls::closeDescriptor;
    system->deviceOfNode = calls::deviceOfNode;
    system->sgIo = calls::sgIo;
    system->transferLimit = calls::transferLimit;
    system->fileSystemDeviceOf = calls::fileSystemDeviceOf;
    system->fileSystemSize = calls::fileSystemSize;
    system->syncFileSystem = calls::syncFileSystem;
    system->unmount = calls::unmount;
    system->runProgram = calls::runProgram;
    return system;
}

} // namespace KivaPlatform
