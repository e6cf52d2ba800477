#include "FileStatus.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KivaPlatform::FileStatus {
namespace {

Status statusOf(const struct stat& status)
{
    Status result;
    result.kind = kindOfMode(status.st_mode);
    result.owner = status.st_uid;
    result.mode = status.st_mode & 07777;
    return result;
}

struct FolderCloser
{
    void operator()(DIR* folder) const { ::closedir(folder); }
};

// Reads the regular file `name` of the folder through one descriptor, taking its status from it.
void readEntry(int folder, std::size_t maxBytes, Entry& entry, bool followLink = false)
{
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    int fd;
    do {
        fd = ::openat(folder, entry.name.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        entry.error = std::strerror(errno);
        return;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        entry.error = std::strerror(errno);
        ::close(fd);
        return;
    }
    entry.status = statusOf(status);
    if (entry.status.kind != Kind::Regular) {
        ::close(fd); // replaced since it was listed; the status says by what
        return;
    }
    entry.data.resize(maxBytes);
    std::size_t done = 0;
    while (done < maxBytes) {
        const ssize_t got = ::read(fd, entry.data.data() + done, maxBytes - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            entry.error = std::strerror(errno);
            entry.data.clear();
            ::close(fd);
            return;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    entry.data.resize(done);
    entry.read = true;
    ::close(fd);
}

} // namespace

Listing listFolder(const std::string& folder, const std::function<bool(const std::string& name)>& toRead,
                   std::size_t maxBytes, Status& folderStatus, std::vector<Entry>& entries, std::string& error)
{
    entries.clear();
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        error = std::strerror(errno);
        return errno == ENOENT ? Listing::Missing : Listing::Failed;
    }
    folderStatus = statusOf(status);
    if (folderStatus.kind != Kind::Folder)
        return Listing::NotFolder;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return Listing::Failed;
    }
    if (::fstat(fd, &status) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return Listing::Failed;
    }
    folderStatus = statusOf(status);
    const std::unique_ptr<DIR, FolderCloser> listing(::fdopendir(fd));
    if (!listing) {
        error = std::strerror(errno);
        ::close(fd);
        return Listing::Failed;
    }
    errno = 0;
    while (const dirent* found = ::readdir(listing.get())) {
        const std::string name = found->d_name;
        if (name != "." && name != "..")
            entries.push_back(Entry{name, {}, false, {}, {}});
        errno = 0;
    }
    if (errno != 0) {
        error = std::strerror(errno);
        entries.clear();
        return Listing::Failed;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (Entry& entry : entries) {
        if (::fstatat(fd, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            entry.error = std::strerror(errno);
            continue;
        }
        entry.status = statusOf(status);
        if (entry.status.kind == Kind::Regular && toRead(entry.name))
            readEntry(fd, maxBytes, entry);
    }
    return Listing::Listed;
}

Kind kindOfMode(unsigned int mode)
{
    switch (mode & S_IFMT) {
    case S_IFDIR: return Kind::Folder;
    case S_IFLNK: return Kind::SymbolicLink;
    case S_IFIFO: return Kind::Fifo;
    case S_IFCHR:
    case S_IFBLK: return Kind::Device;
    case S_IFSOCK: return Kind::Socket;
    default: return Kind::Regular;
    }
}

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Regular: return "a regular file";
    case Kind::Folder: return "a folder";
    case Kind::SymbolicLink: return "a symbolic link";
    case Kind::Fifo: return "a FIFO";
    case Kind::Device: return "a device";
    case Kind::Socket: return "a socket";
    }
    return "a file";
}

Entry readFile(const std::string& path, std::size_t maxBytes)
{
    Entry entry;
    entry.name = path;
    readEntry(AT_FDCWD, maxBytes, entry, true);
    return entry;
}

unsigned int currentUser()
{
    return ::geteuid();
}

} // namespace KivaPlatform::FileStatus
