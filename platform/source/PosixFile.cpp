#include "PosixFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KivaPlatform {
namespace {

// Moves all size bytes at offset with pread or pwrite, going on after an interruption or a
// part done; false on an error or when nothing more moves.
template <typename Byte, typename Call>
bool wholeAt(int fd, std::uint64_t offset, Byte* bytes, std::size_t size, Call call)
{
    while (size > 0) {
        const ssize_t moved = call(fd, bytes, size, off_t(offset));
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved <= 0)
            return false;
        bytes += moved;
        offset += std::uint64_t(moved);
        size -= std::size_t(moved);
    }
    return true;
}

} // namespace

int PosixFile::open(const std::string& path, Access access, int& error)
{
    const int flags = (access == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    // After a success errno may hold an old value, so 0 is stored instead.
    error = fd < 0 ? errno : 0;
    return fd < 0 ? -1 : fd;
}

bool PosixFile::size(int fd, unsigned long long& size, int& error)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = errno;
        return false;
    }
    error = 0;
    size = status.st_size < 0 ? 0 : static_cast<unsigned long long>(status.st_size);
    return true;
}

void PosixFile::startWriteback(int fd, unsigned long long offset, unsigned long long length)
{
#ifdef __linux__
    constexpr auto kLimit = static_cast<unsigned long long>(std::numeric_limits<off_t>::max());
    // Compares by subtraction because offset + length could wrap. A range that does not fit off_t
    // is skipped silently: this only starts writing early and reports nothing.
    if (offset <= kLimit && length <= kLimit - offset)
        ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)length;
#endif
}

unsigned int PosixFile::creationMask()
{
    // The mask can only be read by setting one, so it is 0 until the next call restores it. Use
    // this where no other thread creates files.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<unsigned int>(mask);
}

bool PosixFile::seek(int fd, unsigned long long offset)
{
    if (offset > static_cast<unsigned long long>(std::numeric_limits<off_t>::max())) {
        errno = EINVAL;
        return false;
    }
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(-1);
}

bool PosixFile::read(int fd, void* buffer, unsigned int length, unsigned int& done)
{
    done = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (done < length) {
        const ssize_t got = ::read(fd, bytes + done, length - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // End of file is a success with a short count: asking for 4096 bytes where 1000 are left
        // returns true with done at 1000, so callers must compare done with length.
        if (got == 0)
            break;
        done += static_cast<unsigned int>(got);
    }
    return true;
}

bool PosixFile::write(int fd, const void* buffer, unsigned int length, unsigned int& done)
{
    done = 0;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    while (done < length) {
        const ssize_t put = ::write(fd, bytes + done, length - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            // done keeps the bytes accepted before the failure.
            return false;
        }
        if (put == 0) {
            // A regular file never accepts nothing without an error; do not spin on it.
            errno = EIO;
            return false;
        }
        done += static_cast<unsigned int>(put);
    }
    return true;
}

bool PosixFile::readAt(int fd, std::uint64_t offset, void* buffer, std::size_t size)
{
    return wholeAt(fd, offset, static_cast<unsigned char*>(buffer), size, ::pread);
}

bool PosixFile::writeAt(int fd, std::uint64_t offset, const void* buffer, std::size_t size)
{
    return wholeAt(fd, offset, static_cast<const unsigned char*>(buffer), size, ::pwrite);
}

void PosixFile::close(int fd)
{
    ::close(fd);
}

bool PosixFile::isAccessRefusal(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

int PosixFile::invalidArgument()
{
    return EINVAL;
}

void PosixFile::printError(const char* prefix, int error)
{
    errno = error;
    std::perror(prefix);
}

} // namespace KivaPlatform
