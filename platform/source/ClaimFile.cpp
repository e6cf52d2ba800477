#include "ClaimFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace KivaPlatform {
namespace {

constexpr std::size_t kMaxNameCharacters = 64;

std::string holderOf(int fd)
{
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0)
        return {};
    std::string pid;
    for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i)
        pid += text[i];
    return pid;
}

} // namespace

ClaimFile::~ClaimFile()
{
    ::close(mFd); // drops the lock
}

std::unique_ptr<ClaimFile> ClaimFile::take(const std::string& path, std::string& reason)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EACCES) // made by another user: a lock works on a read-only descriptor too
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        reason = "cannot record the claim on the drive in " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            const std::string pid = holderOf(fd);
            reason = pid.empty() ? "being updated by another process"
                                 : "being updated by another process (pid " + pid + ")";
        } else {
            reason = "cannot lock " + path + ": " + std::strerror(error);
        }
        ::close(fd);
        return nullptr;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    return std::unique_ptr<ClaimFile>(new ClaimFile(fd));
}

std::string ClaimFile::nameFor(const DriveKey& drive)
{
    const std::string& key = drive.serial.empty() ? drive.deviceName : drive.serial;
    std::string name;
    for (const char c : key.substr(0, kMaxNameCharacters)) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
                           || c == '_';
        name += plain ? c : '_';
    }
    if (name.empty())
        name = "unnamed";
    return (drive.serial.empty() ? "device-" : "serial-") + name + ".lock";
}

} // namespace KivaPlatform
