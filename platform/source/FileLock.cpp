#include "FileLock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace KivaPlatform::FileLock {

int lockExclusive(int fd)
{
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : -errno;
}

long holder(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return 0;
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks)
        return 0;
    // The kernel names a file by its file system's device and its inode: "fd:01:5678".
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(status.st_dev), minor(status.st_dev),
                  static_cast<unsigned long long>(status.st_ino));
    long found = 0;
    char line[256];
    while (found == 0 && std::fgets(line, sizeof line, locks)) {
        // "1: FLOCK  ADVISORY  WRITE 4711 fd:01:5678 0 EOF"
        char kind[16] = {}, file[64] = {};
        long pid = 0;
        if (std::sscanf(line, "%*[^:]: %15s %*s %*s %ld %63s", kind, &pid, file) == 3
            && std::strcmp(kind, "FLOCK") == 0 && std::strcmp(file, wanted) == 0 && pid > 0)
            found = pid;
    }
    std::fclose(locks);
    return found;
}

} // namespace KivaPlatform::FileLock
