#include "ClaimFile.h"

#include "FileLock.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace KivaPlatform {
namespace {

// Names longer than this are cut and end in a hash of the whole key instead.
constexpr std::size_t kMaxNameBytes = 160;

// The pid the holder wrote into the file.
std::string recordedPid(int fd)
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

// Who holds the lock: the pid our updaters write, when the kernel confirms it holds the lock;
// another program holds it when the kernel names another process.
std::string holderSentence(int fd)
{
    const std::string recorded = recordedPid(fd);
    const long pid = FileLock::holder(fd);
    const std::string locking = pid > 0 ? std::to_string(pid) : std::string();
    if (!locking.empty() && locking == recorded)
        return "being updated by another process (pid " + locking + ")";
    if (!locking.empty())
        return "held by another program (pid " + locking + ")";
    return "being updated by another process (which one is unknown)";
}

} // namespace

ClaimFile::~ClaimFile()
{
    ::close(mFd); // drops the lock
}

std::unique_ptr<ClaimFile> ClaimFile::take(const std::string& path, std::string& reason)
{
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | flags, 0600);
    if (fd < 0 && errno == EACCES) // made by another user: a lock works on a read-only descriptor too
        fd = ::open(path.c_str(), O_RDONLY | flags);
    if (fd < 0) {
        reason = "cannot record the claim on the drive in " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        reason = "cannot record the claim on the drive in " + path + ": something else than a file is there";
        ::close(fd);
        return nullptr;
    }
    const int locked = FileLock::lockExclusive(fd);
    if (locked != 0) {
        reason = locked == -EWOULDBLOCK ? holderSentence(fd) : "cannot lock " + path + ": " + std::strerror(-locked);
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
    // Plain characters stay; every other byte becomes _XX, so that different keys never share a
    // file.
    const std::string& key = drive.serial.empty() ? drive.deviceName : drive.serial;
    std::string name;
    for (const char c : key) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (plain) {
            name += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "_%02X", static_cast<unsigned char>(c));
            name += escaped;
        }
    }
    if (name.size() > kMaxNameBytes) {
        std::uint64_t hash = 0xcbf29ce484222325ULL; // FNV-1a over the whole key
        for (const char c : key)
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        char suffix[20];
        std::snprintf(suffix, sizeof suffix, "~%016llx", static_cast<unsigned long long>(hash));
        name = name.substr(0, kMaxNameBytes) + suffix;
    }
    if (name.empty())
        name = "unnamed";
    return (drive.serial.empty() ? "device-" : "serial-") + name + ".lock";
}

} // namespace KivaPlatform
