#include "PrivateCopy.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KivaPlatform {

namespace {

constexpr std::size_t kBlock = 1 << 20;

std::string systemText(int error)
{
    return std::strerror(error);
}

// The folder an unnamed file is made in: one on a disk rather than in memory where there is a
// choice, so that the copy of a large package costs no memory.
std::string temporaryFolder()
{
    const char* folder = std::getenv("TMPDIR");
    if (folder && *folder)
        return folder;
    struct stat status {};
    if (::stat("/var/tmp", &status) == 0 && S_ISDIR(status.st_mode))
        return "/var/tmp";
    return "/tmp";
}

// A file with no name, readable and writable by this process only. Its description goes to where.
int makeUnnamedFile(std::string& where)
{
#ifdef __linux__
    const std::string folder = temporaryFolder();
    int fd = ::open(folder.c_str(), O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        where = "an unnamed file in " + folder;
        return fd;
    }
    // A file system without unnamed files: a memory file, sealed once written.
    fd = ::memfd_create("kiva-package", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd >= 0)
        where = "a sealed memory file";
    return fd;
#else
    std::string name = temporaryFolder() + "/kiva-package-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd >= 0) {
        ::unlink(name.c_str());
        where = "an unlinked file in " + temporaryFolder();
    }
    return fd;
#endif
}

// Nobody writes the copy any more: a memory file is sealed, a file made read-only (its one
// descriptor stays open for reading through path()).
void freeze(int fd)
{
#ifdef __linux__
    ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
#endif
    ::fchmod(fd, S_IRUSR);
}

bool writeAll(int fd, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release()
    {
        const int kept = fd;
        fd = -1;
        return kept;
    }
};

} // namespace

PrivateCopy::PrivateCopy(int fd, unsigned long long size, std::string where)
    : mFd(fd), mSize(size), mWhere(std::move(where))
{
#ifdef __linux__
    mPath = "/proc/self/fd/" + std::to_string(fd);
#else
    mPath = "/dev/fd/" + std::to_string(fd);
#endif
}

PrivateCopy::~PrivateCopy()
{
    ::close(mFd);
}

std::unique_ptr<PrivateCopy> PrivateCopy::make(const std::string& path, const BlockSink& sink, std::string& error)
{
    // Never blocks on a FIFO and never follows a name twice: what is checked is the descriptor.
    Descriptor source;
    source.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (source.fd < 0) {
        error = systemText(errno);
        return nullptr;
    }
    struct stat status {};
    if (::fstat(source.fd, &status) != 0) {
        error = systemText(errno);
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "not a regular file";
        return nullptr;
    }
    std::string where;
    Descriptor copy;
    copy.fd = makeUnnamedFile(where);
    if (copy.fd < 0) {
        error = "no private copy can be made: " + systemText(errno);
        return nullptr;
    }
    std::vector<unsigned char> buffer(kBlock);
    unsigned long long size = 0;
    for (;;) {
        const ssize_t got = ::read(source.fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = systemText(errno);
            return nullptr;
        }
        if (got == 0)
            break;
        if (!writeAll(copy.fd, buffer.data(), static_cast<std::size_t>(got))) {
            error = "the private copy (" + where + ") cannot be written: " + systemText(errno);
            return nullptr;
        }
        if (sink && !sink(buffer.data(), static_cast<std::size_t>(got))) {
            error = "stopped before it was read whole";
            return nullptr;
        }
        size += static_cast<unsigned long long>(got);
    }
    freeze(copy.fd);
    return std::unique_ptr<PrivateCopy>(new PrivateCopy(copy.release(), size, std::move(where)));
}

} // namespace KivaPlatform
